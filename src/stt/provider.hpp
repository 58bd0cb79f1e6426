#pragma once
// The one interface of every speech engine, cloud or local: one request in,
// one transcript or one classified failure out. A transcription attempt
// builds one provider through the factory, hands it to the driver and drops
// it when the attempt ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dikto::stt {

// One timed word. Times are milliseconds from the start of the audio of the
// request (the driver moves them to the whole recording); `piece` indexes the
// reply the word came from (set by the driver).
struct TimedWord {
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  std::uint16_t piece = 0;
  bool operator==(const TimedWord&) const = default;
};

struct SttTranscript {
  std::string text;
  std::string language;                  // reported, else requested, else "unknown"
  std::vector<std::string> replies;      // raw reply texts, filled by the driver
  std::vector<TimedWord> words;          // empty when the engine gives none
  std::optional<std::uint32_t> engine_ms;  // start-up time of a local engine server
  float confidence = 0.0F;
};

// The classification of a failed request.
struct SttError {
  struct Unknown {
    std::string message;
  };
  struct Network {
    bool retriable = false;  // a time-out or a failed connection
  };
  struct Api {
    std::uint16_t status = 0;
    bool retriable = false;  // 429 and 5xx
  };
  struct Local {
    bool server_down = false;
  };
  std::variant<Unknown, Network, Api, Local> kind;

  static SttError unknown(std::string message) { return {Unknown{std::move(message)}}; }
  static SttError network(bool retriable) { return {Network{retriable}}; }
  static SttError api(std::uint16_t status) { return {Api{status, api_status_retriable(status)}}; }
  static SttError local(bool server_down) { return {Local{server_down}}; }

  // 429 and 500 to 599.
  static bool api_status_retriable(int status) { return status == 429 || (status >= 500 && status <= 599); }

  // "Network error (retriable: true)", "API error status 503 (retriable: true)"...
  std::string message() const;
  // Api { status: 503, retriable: true }, Unknown("text")...
  std::string debug_string() const;
  // Worth another attempt: Network or Api retriable, or Local with the server down.
  bool worth_retrying() const;
};

// The error value of a request: a message, and the classification when the
// failure has one.
struct SttFailure {
  std::string message;
  std::optional<SttError> error;

  static SttFailure plain(std::string message) { return {std::move(message), std::nullopt}; }
  static SttFailure from(SttError error) {
    std::string message = error.message();
    return {std::move(message), std::move(error)};
  }
};

template <class T>
using SttResult = std::expected<T, SttFailure>;

inline std::unexpected<SttFailure> stt_fail(SttError error) { return std::unexpected(SttFailure::from(std::move(error))); }

// A cancellation by the user: a plain error with exactly this text.
inline constexpr std::string_view kCancelled = "cancelled";
// The text is "cancelled" in any ASCII case.
bool is_cancellation(const SttFailure& failure);
// After failed attempt `attempt` (from 1) of at most three: the wait before
// the next one (1 s, then 2 s), or none when the attempts end with this error.
std::optional<std::chrono::seconds> retry_backoff(const SttFailure& failure, unsigned attempt);

class SttProvider {
 public:
  virtual ~SttProvider() = default;
  // One blocking request. `prompt` holds vocabulary hints; `language` a
  // language code. A client that cannot use either ignores it.
  virtual SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                              std::optional<std::string_view> prompt,
                                              std::optional<std::string_view> language) = 0;
  virtual bool is_cloud() const = 0;
  virtual std::string_view name() const = 0;
};

// Display name of the local engine provider for a local model id:
// "SenseVoice (Local)"... and "Local STT" for any other id.
std::string_view local_provider_name(std::string_view model_id);

// The words as stored with a history entry: a JSON array of objects with
// the keys "text", "start_ms", "end_ms", "piece".
std::string words_json(const std::vector<TimedWord>& words);

}  // namespace dikto::stt
