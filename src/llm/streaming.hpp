#pragma once
// A chat answer streamed from an OpenAI-compatible provider (openai, groq,
// openrouter) into the voice-command notch: the server-sent "data:" lines are
// read as they arrive and the growing answer is shown through progress
// reports, at most one per 30 ms. Any other provider, or a stream that fails,
// quietly falls back to the one-shot completion, whose answer is shown in one
// report.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/waits.hpp"
#include "core/result.hpp"
#include "llm/transport.hpp"

namespace dikto::llm {

// One progress report of the voice-command notch.
struct NotchProgressReport {
  std::string command_id;
  std::string command_name;
  std::string instruction;
  std::string stage;
  std::vector<std::string> context_sources;
  std::optional<std::string> partial_text;
  std::optional<std::string> target_app_label;

  bool operator==(const NotchProgressReport&) const = default;
};

// Opens the voice-command notch and shows it one report. Implemented by the
// voice commands; never fails (a report that cannot be shown is dropped).
class NotchProgress {
 public:
  virtual ~NotchProgress() = default;
  virtual void emit_notch_progress(const NotchProgressReport& report) = 0;
};

// Whom the reports of one streamed answer are about.
struct NotchProgressContext {
  std::shared_ptr<NotchProgress> notch;  // none: no reports
  std::string command_id;
  std::string command_name;
  std::string instruction;
  std::optional<std::string> target_app_label;
};

// The stage of every report of a streamed answer.
inline constexpr std::string_view kStreamingStage = "Streaming\u2026";

// Blank key or model: "API key and model are required" (nothing is sent, no
// fallback). Otherwise the answer trimmed, truncated when any chunk reported
// the token limit; or the failure of the fallback completion.
boost::asio::awaitable<Result<PlainTextCompletion>> stream_chat_completion(Transport transport, std::string provider,
                                                                           std::string api_key, std::string model,
                                                                           std::string system_prompt,
                                                                           std::string user_text,
                                                                           NotchProgressContext progress);

// Reads the body of a streamed chat block by block. Lines end at each byte
// 0x0A and are decoded as UTF-8 one by one (invalid bytes become U+FFFD), then
// trimmed. A line "data: <payload>" carries one chunk; "[DONE]" ends the
// stream; every other line, and a payload that does not read, is skipped.
// Only the first choice of a chunk counts. After each non-empty piece of
// content, `on_progress` gets the answer so far (without its leading white
// space) when 30 ms or more have passed since the last time it was called
// (or since the reader was made).
class ChatStreamReader {
 public:
  using OnProgress = std::function<void(std::string_view partial)>;
  ChatStreamReader(async::Waits& waits, OnProgress on_progress);

  // Takes the next block; false once "[DONE]" has been read (the rest of
  // the body is not wanted, and further blocks are ignored).
  bool feed(std::string_view block);

  const std::string& answer() const { return answer_; }
  bool truncated() const { return truncated_; }
  bool done() const { return done_; }

 private:
  void take_line(std::string_view bytes);

  async::Waits& waits_;
  OnProgress on_progress_;
  std::uint64_t last_progress_ms_;
  std::string buffer_;        // bytes not yet split into lines
  std::size_t scanned_ = 0;   // bytes of buffer_ known to hold no line feed
  std::string answer_;
  bool truncated_ = false;
  bool done_ = false;
};

}  // namespace dikto::llm
