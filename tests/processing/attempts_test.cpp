// The transcription stage on virtual time with scripted attempts.

#include <gtest/gtest.h>

#include <mutex>

#include "core/async/runtime.hpp"
#include "processing/attempts.hpp"
#include "support/log_capture.hpp"
#include "processing/manual_clock.hpp"
#include "processing/scripted_attempts.hpp"

namespace dikto::processing {
namespace {

using namespace testing;
using dikto::testing::kLevelAndMessage;
using state::overlay_state::Processing;

// Holds what one run of the stage produced: its outcome, each started attempt with its virtual
// start time and job, every Processing overlay state in order, and the clock's reading when the
// stage ended.
struct StageRun {
  AttemptsOutcome outcome;
  std::vector<ScriptedAttempts::Started> started;
  std::vector<Processing> looks;
  double ended_at = 0;
};

class AttemptsTest : public ::testing::Test {
 protected:
  // `first` and `cap` are the first deadline and the ceiling on deadlines, in seconds. `before`
  // may schedule clock events or cancel the token before the stage begins. The call blocks on get
  // until the stage finishes on the runtime.
  StageRun run(std::vector<AttemptScript> scripts, std::uint64_t first = 20, std::uint64_t cap = 60,
          std::function<void(ManualClock&, CancellationToken&)> before = {}) {
    auto clock = std::make_shared<ManualClock>();
    ScriptedAttempts attempts(clock, std::move(scripts));
    AttemptsInput input;
    input.first_deadline_secs = first;
    input.deadline_cap_secs = cap;
    input.look.context_sources = {"selection"};
    if (before) before(*clock, input.cancel);
    // The overlay setter can be called from runtime worker threads, so the recorded states sit
    // behind a mutex. The mutex is locked again before they are copied out.
    auto looks = std::make_shared<std::pair<std::mutex, std::vector<Processing>>>();
    OverlaySetter overlay = [looks](state::OverlayState s) {
      std::lock_guard lock(looks->first);
      if (auto* p = std::get_if<Processing>(&s)) looks->second.push_back(*p);
    };
    auto starter = attempts.starter();
    StageRun r;
    r.outcome = runtime.spawn_future(run_transcription_attempts(std::move(input), clock, starter, overlay)).get();
    r.ended_at = clock->seconds();
    r.started = attempts.started();
    std::lock_guard lock(looks->first);
    r.looks = looks->second;
    return r;
  }

  static std::vector<double> start_times(const StageRun& r) {
    std::vector<double> out;
    for (const auto& s : r.started) out.push_back(s.at_secs);
    return out;
  }
  static std::vector<std::string> retry_messages(const StageRun& r) {
    std::vector<std::string> out;
    for (const auto& p : r.looks) {
      // The ticker repeats the same message every second, so only a change of retry message is
      // kept.
      if (p.message && p.message->starts_with("Retry") && (out.empty() || out.back() != *p.message)) {
        out.push_back(*p.message);
      }
    }
    return out;
  }

  dikto::testing::LogCapture logs;
  async::Runtime runtime{{.worker_threads = 2}};
};

TEST_F(AttemptsTest, DeadlinesGrowAfterTimeOutsUpToTheCap) {
  struct Row {
    std::uint64_t first, cap;
    std::vector<double> starts;  // attempt n starts after the deadlines and pauses before it
    std::uint64_t last;
  };
  // No scripts means no attempt ever answers. In row {20,60} the attempts start at 0, then at 21
  // (the 20 s deadline plus a 1 s pause), then at 53 (21 plus a 30 s deadline plus a 2 s pause);
  // the last deadline is 45. The deadlines 1→2→3, 10→12→12 and 20→30→45 all fit (3d+1)/2, capped
  // at `cap`.
  for (const Row& row : {Row{20, 60, {0, 21, 53}, 45}, Row{10, 12, {0, 11, 25}, 12}, Row{1, 60, {0, 2, 6}, 3}}) {
    SCOPED_TRACE(row.first);
    StageRun r = run({}, row.first, row.cap);
    EXPECT_EQ(start_times(r), row.starts);
    ASSERT_TRUE(r.outcome.last_error);
    EXPECT_EQ(r.outcome.last_error->message, "Transcription timed out");
    EXPECT_EQ(failure_message(*r.outcome.last_error, r.outcome.final_deadline_secs),
              "Timed out after " + std::to_string(row.last) + "s (last attempt deadline)");
    // Every abandoned attempt was told to stop.
    for (const auto& s : r.started) EXPECT_TRUE(s.job.cancel.is_cancelled());
  }
  // This log line comes from row {10,12}, whose third attempt ran with the capped 12 s deadline.
  EXPECT_TRUE(logs.has("WARN Transcription attempt 3 hit wall-clock deadline after 12s", kLevelAndMessage));
  EXPECT_TRUE(logs.has("INFO Retrying transcription after timeout: backoff 2s, next deadline 12s", kLevelAndMessage));
  // Near the top of the range, the result stays at the first argument instead of wrapping around
  // to a small deadline.
  EXPECT_EQ(next_deadline_secs(std::numeric_limits<std::uint64_t>::max() - 1, std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max() - 1);  // 3d + 1 saturates instead of wrapping
}

TEST_F(AttemptsTest, RetriableErrorsAreRetriedAfterOneThenTwoSeconds) {
  const auto e429 = stt::SttFailure::from(stt::SttError::api(429));
  StageRun r = run({failure(e429), failure(e429), answer("hello there")});
  // The starts 0, 3 and 7 fit a 1 s pause after the first failure and a 2 s pause after the
  // second.
  EXPECT_EQ(start_times(r), (std::vector<double>{0, 3, 7}));
  ASSERT_TRUE(r.outcome.transcript);
  EXPECT_EQ(r.outcome.transcript->text, "hello there");
  EXPECT_FALSE(r.outcome.last_error);
  // Only attempts 2 and 3 show a retry message, and there are at most three attempts.
  EXPECT_EQ(retry_messages(r), (std::vector<std::string>{"Retry 2/3", "Retry 3/3"}));
  EXPECT_TRUE(logs.has("INFO Transcription attempt 2 failed (retriable), backing off 2s", kLevelAndMessage));
  // Attempts never share a token: a late attempt cannot be stopped by the next one's end.
  EXPECT_FALSE(r.started[0].job.cancel.same_as(r.started[1].job.cancel));
}

TEST_F(AttemptsTest, OnlyRetriableErrorKindsAreRetried) {
  struct Row {
    stt::SttFailure error;
    std::size_t attempts;
  };
  // Local and network errors are retried only when their flag is true. An HTTP 400, an unknown
  // error and a plain failure each stop after one attempt.
  const Row rows[] = {
      {stt::SttFailure::from(stt::SttError::local(true)), 3},
      {stt::SttFailure::from(stt::SttError::local(false)), 1},
      {stt::SttFailure::from(stt::SttError::network(true)), 3},
      {stt::SttFailure::from(stt::SttError::api(400)), 1},
      {stt::SttFailure::from(stt::SttError::unknown("bad audio")), 1},
      {stt::SttFailure::plain("no provider"), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error.message);
    StageRun r = run({failure(row.error), failure(row.error), failure(row.error)});
    EXPECT_EQ(r.started.size(), row.attempts);
    ASSERT_TRUE(r.outcome.last_error);
    EXPECT_EQ(r.outcome.last_error->message, row.error.message);
    // A failure other than a time-out keeps its own message, whatever the deadline.
    EXPECT_EQ(failure_message(*r.outcome.last_error, 20), row.error.message);
  }
}

TEST_F(AttemptsTest, EndsWithoutErrorOnCancellation) {
  // An error text "Cancelled" in any case, a cancel during the wait, during
  // a retry pause and during a time-out pause.
  StageRun said = run({failure(stt::SttFailure::plain("CanCelled"))});
  EXPECT_FALSE(said.outcome.transcript || said.outcome.last_error);
  EXPECT_TRUE(logs.has("INFO Transcription cancelled by user (STT thread)", kLevelAndMessage));

  // The empty script never answers. A cancel at 5 s ends the stage at 5 s and also cancels the
  // running attempt's own token.
  StageRun waiting = run({AttemptScript{}}, 20, 60, [](ManualClock& c, CancellationToken& t) { c.at(5s, [t] { t.cancel(); }); });
  EXPECT_FALSE(waiting.outcome.transcript || waiting.outcome.last_error);
  EXPECT_EQ(waiting.ended_at, 5);
  EXPECT_TRUE(waiting.started[0].job.cancel.is_cancelled());
  EXPECT_TRUE(logs.has("INFO Transcription cancelled by user (during wait)", kLevelAndMessage));

  const auto e503 = stt::SttFailure::from(stt::SttError::api(503));
  StageRun pausing = run({failure(e503), failure(e503), answer("late")}, 20, 60,
                    [](ManualClock& c, CancellationToken& t) { c.at(6500ms, [t] { t.cancel(); }); });
  EXPECT_EQ(pausing.started.size(), 2U);
  EXPECT_FALSE(pausing.outcome.transcript || pausing.outcome.last_error);
  EXPECT_TRUE(logs.has("INFO Transcription cancelled by user (during retry backoff)", kLevelAndMessage));

  // 20.5 s falls within the 1 s pause after the first 20 s deadline.
  StageRun timing_out = run({}, 20, 60, [](ManualClock& c, CancellationToken& t) { c.at(20500ms, [t] { t.cancel(); }); });
  EXPECT_EQ(timing_out.started.size(), 1U);
  EXPECT_FALSE(timing_out.outcome.last_error);
  EXPECT_TRUE(logs.has("INFO Transcription cancelled by user (during timeout backoff)", kLevelAndMessage));

  // With the token already cancelled, no attempt starts at all.
  StageRun before = run({answer("x")}, 20, 60, [](ManualClock&, CancellationToken& t) { t.cancel(); });
  EXPECT_TRUE(before.started.empty());
  EXPECT_TRUE(logs.has("INFO Transcription cancelled by user", kLevelAndMessage));
}

TEST_F(AttemptsTest, AReplyReadyWithTheDeadlineWins) {
  // A reply ready at exactly 20 s, the deadline itself, is taken instead of a time-out.
  StageRun r = run({answer("just in time", 20s)});
  ASSERT_TRUE(r.outcome.transcript);
  EXPECT_EQ(r.outcome.transcript->text, "just in time");
  EXPECT_EQ(r.started.size(), 1U);
}

TEST_F(AttemptsTest, APanickingAttemptIsNotRetried) {
  StageRun r = run({AttemptScript{1s, Panic{}}, answer("never asked")});
  EXPECT_EQ(r.started.size(), 1U);
  ASSERT_TRUE(r.outcome.last_error);
  EXPECT_EQ(r.outcome.last_error->message, "Transcription thread panicked");
}

TEST_F(AttemptsTest, TickerShowsProgressEverySecond) {
  StageRun r = run({answer("slow", 11s)});
  std::vector<std::pair<std::uint32_t, std::string>> seen;
  for (const auto& p : r.looks) seen.emplace_back(p.elapsed_secs, p.message.value_or("-"));
  ASSERT_GE(seen.size(), 11U);
  // The ticker sends no message at elapsed seconds 1 and 2, "Transcribing" from 3, and "Slow
  // response..." from 10, which is half of the 20 s deadline.
  EXPECT_EQ(seen[0], (std::pair<std::uint32_t, std::string>{1, "-"}));
  EXPECT_EQ(seen[1], (std::pair<std::uint32_t, std::string>{2, "-"}));
  EXPECT_EQ(seen[2], (std::pair<std::uint32_t, std::string>{3, "Transcribing"}));
  EXPECT_EQ(seen[9], (std::pair<std::uint32_t, std::string>{10, "Slow response..."}));
  EXPECT_EQ(r.looks[0].expected_secs, 20U);
  EXPECT_EQ(r.looks[0].context_sources, std::vector<std::string>{"selection"});

  struct Row {
    std::uint32_t tick, attempt, expected;
    bool edit;
    const char* message;
  };
  // The slow message starts once tick ≥ expected/2 in integer division: with expected 17 it
  // appears at tick 8, with 18 only at tick 9. An edit shows "Transforming..." instead. A later
  // attempt shows its retry number even at tick 1.
  for (const Row& row : {Row{2, 1, 10, false, nullptr}, Row{3, 1, 10, false, "Transcribing"},
                         Row{3, 1, 10, true, "Transforming..."}, Row{8, 1, 17, false, "Slow response..."},
                         Row{8, 1, 18, false, "Transcribing"}, Row{9, 1, 18, false, "Slow response..."},
                         Row{1, 2, 10, false, "Retry 2/3"}}) {
    auto m = ticker_message(row.tick, row.attempt, row.expected, row.edit);
    EXPECT_EQ(m.value_or("-"), row.message ? row.message : "-") << row.tick << " " << row.expected;
  }
}

}  // namespace
}  // namespace dikto::processing
