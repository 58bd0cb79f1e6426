// The timing record of a polished dictation, compared with golden texts as
// Python's json reads them, and the capture line's fate.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "processing/formatting_stage.hpp"
#include "support/log_capture.hpp"

namespace dikto::processing {
namespace {

// Python's json.loads of each pair of texts: "True" per equal pair, one a line.
std::string same_json(const std::vector<std::string>& texts) {
  // Runs python3 with each text as a separate argument and prints the comparison of consecutive
  // pairs; comparing parsed values means key order and spacing in the serialized record do not
  // matter, only the values.
  std::string cmd = "python3 -c 'import json,sys; a = sys.argv[1:]; "
                    "[print(json.loads(a[i]) == json.loads(a[i + 1])) for i in range(0, len(a), 2)]'";
  for (const std::string& t : texts) cmd += " '" + t + "'";
  // stderr is merged into the output, so a JSON parse error makes the result differ from the
  // expected "True" lines instead of vanishing.
  cmd += " 2>&1";
  std::string out;
  // If python3 cannot be started the output stays empty, which fails the comparison.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(TimingRecord, EqualsItsGoldenText) {
  // Skipped, not failed, on machines without python3.
  if (std::system("python3 -c pass 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
  config::STTConfig stt;
  // The blanks around the provider show that the record trims it: every golden text says "groq".
  stt.provider = " groq ";
  stt.cloud_transcription_model = "whisper-large-v3";
  stt::SttTranscript transcript;
  transcript.text = "Hello world.";
  transcript.replies = {"hello", "world"};

  PolishResult kept;
  kept.polished = true;
  kept.outcome = PolishOutcome::Kept;
  kept.provider = "openai";
  kept.model = "gpt-4o-mini";
  kept.llm_ms = 420;
  kept.scores = PolishScoresSnap{0.88F, 0.25F, 2, 1};
  kept.reject = PolishRejectReason::ChatReply;
  // A copy of kept with llm_ms 0 and a blank model; its golden text has no llm_ms key and no llm
  // model.
  PolishResult zero = kept;
  zero.llm_ms = 0;
  zero.model = " ";
  PolishResult failed;
  failed.outcome = PolishOutcome::Error;
  failed.error = "HTTP 500";

  struct Row {
    const char* name;
    std::optional<std::uint32_t> engine_ms;
    std::uint32_t latency;
    std::optional<std::uint32_t> mic_open;
    // Refers to one of the three locals above, which outlive the rows.
    const PolishResult& polish;
    std::string golden;
  };
  // The totals add up as mic_open + stt + llm: 35 + 900 + 420 = 1355 in the first row. In the
  // second, an engine_ms of 700 above a latency of 500 leaves stt_ms at 0, the total at 700 and
  // adds a cold stt marker. The error row carries polish_error and no llm block.
  const Row rows[] = {
      {"kept", std::nullopt, 900, 35, kept,
       R"({"v":1,"mic_open_ms":35,"stt_ms":900,"llm_ms":420,"total_ms":1355,)"
       R"("stt":{"provider":"groq","model":"whisper-large-v3"},"llm":{"provider":"openai","model":"gpt-4o-mini"},)"
       R"("llm_kept":true,"polish":"kept","stt_edits":["joined","prompt_leak_removed"],)"
       R"("polish_scores":{"kept":0.88,"added":0.25,"spoken_words":2,"added_words":1},"polish_reject":"chat_reply"})"},
      {"cold engine, llm_ms 0", 700, 500, std::nullopt, zero,
       R"({"v":1,"engine_ms":700,"stt_ms":0,"total_ms":700,"stt":{"provider":"groq","model":"whisper-large-v3",)"
       R"("cold":true},"llm":{"provider":"openai"},"llm_kept":true,"polish":"kept",)"
       R"("stt_edits":["joined","prompt_leak_removed"],)"
       R"("polish_scores":{"kept":0.88,"added":0.25,"spoken_words":2,"added_words":1},"polish_reject":"chat_reply"})"},
      {"error", std::nullopt, 1200, std::nullopt, failed,
       R"({"v":1,"stt_ms":1200,"total_ms":1200,"stt":{"provider":"groq","model":"whisper-large-v3"},)"
       R"("polish":"error","polish_error":"HTTP 500","stt_edits":["joined","prompt_leak_removed"]})"},
  };
  std::vector<std::string> pairs;
  for (const Row& row : rows) {
    // The transcript is shared between rows, so engine_ms is reset each time, including back to
    // nullopt.
    transcript.engine_ms = row.engine_ms;
    const TimingFacts facts{stt, transcript, row.latency, std::nullopt, row.mic_open, false};
    pairs.push_back(timing_record(facts, row.polish).serialize());
    pairs.push_back(row.golden);
  }
  // Three pairs give three "True" lines; on failure the three serialized records, at the even
  // positions, are printed.
  EXPECT_EQ(same_json(pairs), "True\nTrue\nTrue\n") << pairs[0] << "\n" << pairs[2] << "\n" << pairs[4];
}

TEST(PolishCapture, CarriesTheModeTheTimesAndBothRequests) {
  config::STTConfig stt;
  stt.mode = config::STTMode::Local;
  stt.provider = "local";
  config::DictationMode mode;
  mode.id = "notes";
  mode.name = "Notes";
  mode.improve_enabled = true;
  // With blank instructions the capture carries the built-in extended base profile text instead,
  // and read_app gives the "extended" content depth.
  mode.ai_instructions = "  ";
  mode.context.read_app = true;
  delivery::ContextSnapshot snapshot;
  snapshot.field_text = "field";
  PolishResult polish;
  polish.text = "kept text";
  polish.retry_used = true;
  polish.retry_system_prompt = "strict";
  polish.retry_response = "retry";
  const CaptureFacts facts{stt, mode, snapshot, "spoken", 1500, 800, 2100, "2026-03-01T00:00:00Z"};
  const state::PolishCaptureSession c = polish_capture_session(facts, polish, "delivered");
  EXPECT_EQ(c.dictation_profile.app_content_depth, "extended");
  EXPECT_TRUE(c.dictation_profile.ai_instructions.starts_with("## Extended profile: Base"));
  EXPECT_EQ(c.stt.model, "local");
  // polish is left without an outcome, which the capture records as "error".
  EXPECT_EQ(c.llm.outcome, "error") << "no outcome recorded";
  EXPECT_EQ(c.llm.retry.system_prompt, "strict");
  EXPECT_EQ(c.context.field_text, "field");
  // total_ms comes from the third number in CaptureFacts.
  EXPECT_EQ(c.timing.total_ms, 2100U);
  EXPECT_EQ(c.text_injected, "delivered");
}

}  // namespace
}  // namespace dikto::processing
