// The polish of a plain dictation and what follows it through the whole
// task: the reply check with its strict retry, formatting and clipboard
// placement, the fidelity question, the capture line, the timing record and
// the entry in data.db.

#include <gtest/gtest.h>

#include <cstdio>

#include "config/effective.hpp"
#include "history/pipeline_timing.hpp"
#include "modes/prompt/polish_prompt.hpp"
#include "processing/polish.hpp"
#include "processing/scripted_llm.hpp"
#include "processing/task_fixture.hpp"

namespace dikto::processing {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace pt = history::pipeline_timing;

constexpr std::string_view kSpoken = "please send the quarterly report to maria by friday";
constexpr std::string_view kPolished = "Please send the quarterly report to Maria by Friday.";
// A chatty preamble of this kind is rejected as a chat reply and triggers the strict retry.
constexpr std::string_view kChatty = "Sure, here is the polished text: Please send the report.";

// Records every session, even one it then reports as failed, so a test can check both the attempt
// and the warning.
class CaptureRecord final : public state::PolishCaptureSink {
 public:
  Status write_llm_polish_session(const state::PolishCaptureSession& session) override {
    std::lock_guard lock(mu);
    sessions.push_back(session);
    if (fail_with) return fail(*fail_with);
    return ok();
  }
  std::mutex mu;
  std::vector<state::PolishCaptureSession> sessions;
  std::optional<std::string> fail_with;
};

class PolishTest : public TaskTest {
 protected:
  PolishTest() {
    deps->llm = llm;
    llm->cancel_token = cancel;
    // Installs the recording sink as the capture target, so each capture line written by the task
    // lands in `capture`.
    s->polish_capture.install(capture);
  }

  // A dictation of `spoken` in the mode "default" with the polish on (an
  // OpenAI model with a key), context on and the capture on.
  state::ProcessingJob polish_job(std::string_view spoken = kSpoken, bool improve = true) {
    script({answer(std::string(spoken), 2s)});
    state::ProcessingJob j = job();
    j.cancel = cancel;
    j.settings.language_model = {"openai", "gpt-4o-mini"};
    j.settings.provider_keys["openai"] = "sk-test";
    // The capture line is written only when this logging switch is on and the mode's context is
    // enabled.
    j.settings.logging.capture_llm_polish = true;
    j.settings.formatting.app_injection_rules.clear();
    j.settings.formatting.injection_method = config::InjectionMethod::Keystrokes;
    for (config::DictationMode& m : j.settings.modes) {
      if (m.id == "default") {
        m.improve_enabled = improve;
        m.context.enabled = true;
      }
    }
    return j;
  }

  // Parses the newest entry's pipeline_timing column, or returns none when no entry exists.
  std::optional<pt::PipelineTiming> timing() {
    auto text = newest("pipeline_timing");
    if (!text) return std::nullopt;
    return pt::parse_pipeline_timing(*text);
  }

  CancellationToken cancel;
  std::shared_ptr<ScriptedLlm> llm = std::make_shared<ScriptedLlm>(clock);
  std::shared_ptr<CaptureRecord> capture = std::make_shared<CaptureRecord>();
};

TEST_F(PolishTest, RepliesAreCheckedRetriedOnceAndOtherwiseTheTranscriptIsKept) {
  // A 900-character error is stored as its first 300 characters plus "…", and "  HTTP 500  " is
  // stored trimmed.
  const std::string error900(900, 'e');
  struct Row {
    const char* name;
    std::vector<LlmStep> steps;
    std::string_view delivered;
    pt::PolishOutcome outcome;
    std::optional<pt::PolishRejectReason> reject;
    std::string capture_outcome;  // of the capture line; "-" when none is written
    std::size_t requests;
    std::optional<std::string> error;
  };
  const std::vector<Row> rows = {
      {"kept", {says(std::string(kPolished))}, kPolished, pt::PolishOutcome::Kept, std::nullopt, "success", 1, {}},
      {"chat reply, retry kept",
       {says(std::string(kChatty)), says(std::string(kPolished))},
       kPolished,
       pt::PolishOutcome::Kept,
       pt::PolishRejectReason::ChatReply,
       "retry_success",
       2,
       {}},
      {"both rejected",
       {says(std::string(kChatty)), says("I cannot help with that.")},
       kSpoken,
       pt::PolishOutcome::MetaFallback,
       pt::PolishRejectReason::ChatReply,
       "fallback_to_stt",
       2,
       {}},
      {"first cut", {cut("Please send the")}, kSpoken, pt::PolishOutcome::Truncated, std::nullopt, "truncated", 1, {}},
      {"retry cut",
       {says(std::string(kChatty)), cut("Please")},
       kSpoken,
       pt::PolishOutcome::Truncated,
       pt::PolishRejectReason::ChatReply,
       "truncated",
       2,
       {}},
      {"first fails", {fails(error900)}, kSpoken, pt::PolishOutcome::Error, std::nullopt, "error", 1,
       std::string(300, 'e') + "…"},
      {"retry fails",
       {says(std::string(kChatty)), fails("  HTTP 500  ")},
       kSpoken,
       pt::PolishOutcome::Error,
       pt::PolishRejectReason::ChatReply,
       "error",
       2,
       "HTTP 500"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    desktop->set_text(editor, "");
    llm->script(row.steps);
    capture->sessions.clear();
    run(polish_job());

    EXPECT_EQ(desktop->text(editor), row.delivered);
    EXPECT_EQ(newest("raw_stt"), std::string(kSpoken));
    const auto t = timing();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->polish, row.outcome);
    EXPECT_EQ(t->polish_reject, row.reject);
    EXPECT_EQ(t->polish_error, row.error);
    EXPECT_EQ(t->llm_kept, row.outcome == pt::PolishOutcome::Kept ? std::optional<bool>(true) : std::nullopt);
    // Scores only for a first reply that was read whole.
    EXPECT_EQ(t->polish_scores.has_value(), row.steps.front().reply && !row.steps.front().reply->truncated);
    ASSERT_EQ(llm->requests().size(), row.requests);
    const auto requests = llm->requests();
    EXPECT_EQ(requests[0].provider, "openai");
    EXPECT_EQ(requests[0].model, "gpt-4o-mini");
    // The user text carries the dictation opening marker, a newline and then the transcript.
    EXPECT_NE(requests[0].user_text.find(std::string(modes::prompt::kDictationOpen) + "\n" + std::string(kSpoken)),
              std::string::npos);
    if (row.requests == 2) {
      // The exact length pins the strict prompt, so any change to that prompt fails here.
      EXPECT_EQ(requests[1].system_prompt.size(), 3556U);
      EXPECT_EQ(requests[1].system_prompt, modes::prompt::build_strict_system_prompt());
      // The retry changes only the system prompt and resends the same user text.
      EXPECT_EQ(requests[1].user_text, requests[0].user_text);
    }
    ASSERT_EQ(capture->sessions.size(), 1U);
    const state::PolishCaptureSession& c = capture->sessions[0];
    EXPECT_EQ(c.llm.outcome, row.capture_outcome);
    EXPECT_EQ(c.llm.retry.used, row.requests == 2);
    EXPECT_EQ(c.llm.retry.system_prompt.has_value(), row.requests == 2);
    EXPECT_EQ(c.text_injected, row.delivered);
    EXPECT_EQ(c.stt.transcript, kSpoken);
  }
}

// Each row ends the polish before any request: improve off gives Off, a quick-edit phrase or a
// sensitive target gives Passthrough, and a missing key gives NoProvider. None of them writes a
// capture line or LLM timing.
TEST_F(PolishTest, NoRequestWhenThePolishIsOffPassedThroughOrWithoutAModel) {
  struct Row {
    const char* name;
    bool improve;
    bool key;
    bool sensitive;
    std::string_view spoken;
    pt::PolishOutcome outcome;
  };
  local_model = "sensevoice";  // a sensitive target is transcribed locally
  for (const Row& row : {Row{"off", false, true, false, kSpoken, pt::PolishOutcome::Off},
                         Row{"quick edit", true, true, false, "scratch that", pt::PolishOutcome::Passthrough},
                         Row{"no key", true, false, false, kSpoken, pt::PolishOutcome::NoProvider},
                         Row{"sensitive target", true, true, true, kSpoken, pt::PolishOutcome::Passthrough}}) {
    SCOPED_TRACE(row.name);
    desktop->set_text(editor, "");
    llm->script({says(std::string(kPolished))});
    capture->sessions.clear();
    state::ProcessingJob j = polish_job(row.spoken, row.improve);
    if (!row.key) j.settings.provider_keys.clear();
    j.sensitive_app = row.sensitive;
    run(std::move(j));
    EXPECT_TRUE(llm->requests().empty());
    EXPECT_TRUE(capture->sessions.empty()) << "nothing attempted, nothing captured";
    const auto t = timing();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->polish, row.outcome);
    EXPECT_FALSE(t->llm_ms);
    EXPECT_FALSE(t->llm);
    // The quick-edit phrase types nothing; the other rows type the transcript unchanged.
    EXPECT_EQ(desktop->text(editor), row.spoken == kSpoken ? kSpoken : "");
  }
}

// With context disabled in every mode, no capture line is written. A failed write is only logged
// as a warning, and the polished text is still saved.
TEST_F(PolishTest, TheCaptureLineNeedsTheModesContextAndAFailedOneIsOnlyLogged) {
  llm->script({says(std::string(kPolished))});
  state::ProcessingJob off = polish_job();
  for (config::DictationMode& m : off.settings.modes) m.context.enabled = false;
  run(std::move(off));
  EXPECT_TRUE(capture->sessions.empty());

  capture->fail_with = "disk full";
  llm->script({says(std::string(kPolished))});
  run(polish_job());
  EXPECT_EQ(capture->sessions.size(), 1U);
  EXPECT_TRUE(logs.has("WARN LLM polish capture append failed: disk full", kLevelAndMessage));
  EXPECT_EQ(newest("content"), std::string(kPolished)) << "the dictation goes on";
}

TEST_F(PolishTest, ACancelDuringEitherRequestSavesAndDeliversNothing) {
  for (std::size_t at : {0U, 1U}) {
    SCOPED_TRACE(at);
    // A new token for each round, because the previous round left the old one cancelled.
    cancel = CancellationToken();
    llm->cancel_token = cancel;
    std::vector<LlmStep> steps = {says(std::string(kChatty)), says(std::string(kPolished))};
    steps[at].cancel = true;
    llm->script(steps);
    run(polish_job());
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
    EXPECT_EQ(desktop->text(editor), "");
    EXPECT_EQ(overlay->outcome().back(), "reset");
    EXPECT_TRUE(logs.mentions(at == 0 ? "Transcription cancelled by user (during polish)"
                                      : "Transcription cancelled by user (during polish retry)"));
  }
}

TEST_F(PolishTest, ACancelBeforeThePolishSendsNothing) {
  const config::AppConfig settings = polish_job().settings;
  const config::DictationMode mode = config::resolve_active_mode(settings);
  const delivery::ContextSnapshot snapshot;
  // The token is cancelled before the call, so polish_transcript returns nothing and the LLM sees
  // no request.
  cancel.cancel();
  llm->script({says(std::string(kPolished))});
  auto result = s->app->runtime()
                    .spawn_future(polish_transcript({settings, mode, snapshot, std::string(kSpoken), false, cancel},
                                                    llm.get(), *clock))
                    .get();
  EXPECT_FALSE(result);
  EXPECT_TRUE(llm->requests().empty());
  EXPECT_TRUE(logs.mentions("Transcription cancelled by user (before polish)"));
}

TEST(PolishScores, AreClampedAndRoundedToTwoDecimals) {
  // 0.8765 rounds to 0.88, 1.004 is clamped to 1.0, and -0.2 is clamped to 0.
  const PolishScoresSnap rounded = round_scores({0.8765F, 1.004F, 12, 3});
  EXPECT_FLOAT_EQ(rounded.kept, 0.88F);
  EXPECT_FLOAT_EQ(rounded.added, 1.0F);
  EXPECT_FLOAT_EQ(round_scores({-0.2F, 0.0F, 0, 0}).kept, 0.0F);
}

TEST_F(PolishTest, AKeptReplyThatRepeatsTheFieldLosesTheRepeatedWords) {
  const config::AppConfig settings = polish_job().settings;
  const config::DictationMode mode = config::resolve_active_mode(settings);
  delivery::ContextSnapshot snapshot;
  snapshot.field_text = "Notes from the meeting";
  // The field ends with "the meeting" and the reply starts with it, so the repeat "the meeting "
  // (12 characters) is removed before insert.
  llm->script({says("the meeting went well and we agreed on a date.")});
  auto result = s->app->runtime()
                    .spawn_future(polish_transcript(
                        {settings, mode, snapshot, "went well and we agreed on a date", false, cancel}, llm.get(),
                        *clock))
                    .get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "went well and we agreed on a date.");
  // The 400 ms are measured on the fixture's virtual clock.
  EXPECT_EQ(result->llm_ms, 400U);
  EXPECT_TRUE(logs.mentions("Polish repeated the end of the field; removed 12 chars before insert"));
}

}  // namespace
}  // namespace dikto::processing
