/*
 * Checks the speech-to-text error model with literal inputs and no shared state. It covers the
 * user message and debug text of each SttError kind, which API statuses count as retriable, and
 * how retry_backoff turns a failure and an attempt number into a delay or none. It also checks how
 * local model ids map to display names and the JSON written for timed words.
 */
#include "stt/provider.hpp"

#include <gtest/gtest.h>

namespace dikto::stt {
namespace {

TEST(SttError, MessagesAndDebugForms) {
  struct Row {
    SttError error;
    std::string message;
    std::string debug;
  };
  const Row rows[] = {
      {SttError::api(503), "API error status 503 (retriable: true)", "Api { status: 503, retriable: true }"},
      {SttError::api(401), "API error status 401 (retriable: false)", "Api { status: 401, retriable: false }"},
      {SttError::network(false), "Network error (retriable: false)", "Network { retriable: false }"},
      {SttError::network(true), "Network error (retriable: true)", "Network { retriable: true }"},
      {SttError::local(true), "Local server error (server_down: true)", "Local { server_down: true }"},
      {SttError::unknown(""), "", "Unknown(\"\")"},
      {SttError::unknown("bad \"reply\""), "bad \"reply\"", "Unknown(\"bad \\\"reply\\\"\")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.message(), row.message);
    EXPECT_EQ(row.error.debug_string(), row.debug);
    EXPECT_EQ(SttFailure::from(row.error).message, row.message);
  }
}

TEST(SttError, ApiRetriableExactlyFor429And5xx) {
  // 428, 430, 499 and 600 sit just outside the two retriable ranges, 429 and 500 to 599.
  for (int status : {429, 500, 503, 599}) EXPECT_TRUE(SttError::api_status_retriable(status)) << status;
  for (int status : {400, 401, 404, 428, 430, 499, 600}) EXPECT_FALSE(SttError::api_status_retriable(status)) << status;
}

// The delay is 1 s on attempt 1 and 2 s on attempt 2, and attempt 3 gets none. Only the carried
// error's kind and flag decide. An Unknown error whose text reads like a retriable one is not
// retried, and neither is a plain failure with no error.
TEST(RetryRule, BackoffByErrorAndAttempt) {
  using std::chrono::seconds;
  struct Row {
    SttFailure failure;
    unsigned attempt;
    std::optional<seconds> backoff;
  };
  const Row rows[] = {
      {SttFailure::from(SttError::api(429)), 1, seconds(1)},
      {SttFailure::from(SttError::api(429)), 2, seconds(2)},
      {SttFailure::from(SttError::api(429)), 3, std::nullopt},
      {SttFailure::from(SttError::api(401)), 1, std::nullopt},
      {SttFailure::from(SttError::api(503)), 2, seconds(2)},
      {SttFailure::from(SttError::network(true)), 1, seconds(1)},
      {SttFailure::from(SttError::network(false)), 1, std::nullopt},
      {SttFailure::from(SttError::local(true)), 1, seconds(1)},
      {SttFailure::from(SttError::local(false)), 1, std::nullopt},
      {SttFailure::from(SttError::unknown("Network error (retriable: true)")), 1, std::nullopt},
      {SttFailure::plain("connection reset"), 1, std::nullopt},
      // A cancellation ends the attempts, whatever it carries.
      {SttFailure::plain("cancelled"), 1, std::nullopt},
      {SttFailure{"CANCELLED", SttError::network(true)}, 1, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(retry_backoff(row.failure, row.attempt), row.backoff) << row.failure.message << " #" << row.attempt;
  }
  EXPECT_TRUE(is_cancellation(SttFailure::plain("Cancelled")));
  // The cancellation check ignores case but not extra characters, so a trailing space is not a
  // cancellation.
  EXPECT_FALSE(is_cancellation(SttFailure::plain("cancelled ")));
}

TEST(LocalProviderName, ByModelId) {
  EXPECT_EQ(local_provider_name("sensevoice"), "SenseVoice (Local)");
  EXPECT_EQ(local_provider_name("whisper_base"), "Whisper Base (Local)");
  EXPECT_EQ(local_provider_name("parakeet_tdt_06b"), "Parakeet TDT 0.6B (Local)");
  EXPECT_EQ(local_provider_name("moonshine_small"), "Moonshine Small (Local)");
  // Ids match exactly; anything else, including a differently cased id, gets the generic "Local
  // STT".
  EXPECT_EQ(local_provider_name("SenseVoice"), "Local STT");
}

TEST(TimedWord, HistoryJsonKeepsKeyOrder) {
  // The largest 32-bit end and 16-bit piece values must print in full, with keys in text,
  // start_ms, end_ms, piece order.
  const std::vector<TimedWord> words = {{"Hi", 0, 250, 0}, {"there.", 300, 4294967295U, 65535}};
  EXPECT_EQ(words_json(words),
            R"([{"text":"Hi","start_ms":0,"end_ms":250,"piece":0},)"
            R"({"text":"there.","start_ms":300,"end_ms":4294967295,"piece":65535}])");
  EXPECT_EQ(words_json({}), "[]");
}

}  // namespace
}  // namespace dikto::stt
