/*
 * Streams a chat answer by posting a request with streaming on and handing each body block, as it
 * arrives, to a ChatStreamReader kept in a StreamState shared by the coroutine and the body
 * callback. The reader cuts blocks into lines, gathers the content of each chunk and passes the
 * answer so far, throttled, to the Reporter. The Reporter turns it into a notch report when a
 * notch is set. After the send, cancellation wins over everything: an ok reply yields the reader's
 * answer and one final full report, and every other outcome goes to complete_plain_text.
 */
#include "llm/streaming.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/text.hpp"
#include "llm/exchange.hpp"
#include "llm/plain_text.hpp"
#include "stt/catalog/lookups.hpp"

namespace dikto::llm {
namespace {

// Minimum gap between two progress calls. With the clock at 0 when the reader is made and content
// arriving at 10, 25 and 40 ms, only the 40 ms piece is reported, and the next report can come no
// earlier than 70 ms.
constexpr std::uint64_t kProgressIntervalMs = 30;

// Sends the reports of one streamed answer.
struct Reporter {
  NotchProgressContext context;

  void report(std::string partial) const {
    if (!context.notch) return;
    context.notch->emit_notch_progress(NotchProgressReport{
        .command_id = context.command_id,
        .command_name = context.command_name,
        .instruction = context.instruction,
        .stage = std::string(kStreamingStage),
        .context_sources = {},
        .partial_text = std::move(partial),
        .target_app_label = context.target_app_label,
    });
  }
};

// What the body callback of one stream keeps: the reader starts with the
// first block of a 2xx reply.
struct StreamState {
  Reporter reporter;
  async::Waits* waits;
  std::optional<CancellationToken> cancel;
  std::optional<ChatStreamReader> reader;
};

}  // namespace

// The throttle clock starts here, so the first progress call needs 30 ms from construction, not
// from the first content.
ChatStreamReader::ChatStreamReader(async::Waits& waits, OnProgress on_progress)
    : waits_(waits), on_progress_(std::move(on_progress)), last_progress_ms_(waits.now_ms()) {}

bool ChatStreamReader::feed(std::string_view block) {
  if (done_) return false;
  buffer_.append(block);
  std::size_t start = 0;
  for (;;) {
    // The search resumes at scanned_, so bytes an earlier call already found free of line feeds
    // are not searched again. Each first line begins at 0 because bytes already consumed are
    // erased at the end of every call.
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end == std::string::npos) break;
    take_line(std::string_view(buffer_).substr(start, end - start));
    // For a buffer "data: x\ndata", the first line is the 7 bytes before the line feed, and start
    // and scanned_ both move to 8.
    start = scanned_ = end + 1;
    // Lines after [DONE] in the same block are dropped with the buffer, and the false return tells
    // the body callback to stop.
    if (done_) {
      buffer_.clear();
      scanned_ = 0;
      return false;
    }
  }
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  return true;
}

void ChatStreamReader::take_line(std::string_view bytes) {
  // A line feed byte never occurs inside a multi-byte UTF-8 sequence, so a character split across
  // two blocks is whole again by the time its line is decoded.
  const std::string decoded = text::from_utf8_lossy(bytes);
  const std::string_view line = text::trim(decoded);
  if (!line.starts_with("data:")) return;
  const std::string_view payload = text::trim(line.substr(5));
  if (payload == "[DONE]") {
    done_ = true;
    return;
  }
  auto chunk = read_reply<OpenAIStreamChunk>(payload);
  if (!chunk || chunk->choices.empty()) return;
  const OpenAIStreamChoice& choice = chunk->choices.front();
  // This runs before the content test, so a final chunk carrying only a finish reason still marks
  // the answer truncated; the flag is never cleared.
  if (choice.finish_reason && is_length_finish_reason(*choice.finish_reason)) truncated_ = true;
  if (!choice.delta.content || choice.delta.content->empty()) return;
  answer_ += *choice.delta.content;
  const std::uint64_t now = waits_.now_ms();
  if (now - last_progress_ms_ >= kProgressIntervalMs) {
    if (on_progress_) on_progress_(text::trim_start(answer_));
    last_progress_ms_ = now;
  }
}

boost::asio::awaitable<Result<PlainTextCompletion>> stream_chat_completion(Transport transport, std::string provider,
                                                                           std::string api_key, std::string model,
                                                                           std::string system_prompt,
                                                                           std::string user_text,
                                                                           NotchProgressContext progress) {
  if (text::is_blank(api_key) || text::is_blank(model)) co_return fail("API key and model are required");
  // Held by shared_ptr because the body callback keeps its own copy, so the state lives as long as
  // either the coroutine or the request's callback needs it.
  auto state = std::make_shared<StreamState>(
      StreamState{.reporter = {std::move(progress)}, .waits = transport.waits, .cancel = transport.cancel});
  const std::string id = text::to_lower(provider);
  if (id == "openai" || id == "groq" || id == "openrouter") {
    const std::string base = id == "openrouter" ? openrouter_base() : id == "groq" ? groq_base() : openai_base();
    OpenAIStreamRequest request{
        .model = model,
        .messages = {{"system", system_prompt}, {"user", user_text}},
        .stream = true,
        .temperature = stt::catalog::temperature(provider, model),
        .max_completion_tokens = 4096,
    };
    if (auto effort = stt::catalog::reasoning_effort(provider, model)) request.reasoning_effort = std::string(*effort);
    http::Request post = post_json(chat_completions_url(base), to_json(request),
                                   chat_headers(text::trim(api_key), wants_openrouter_headers(provider, base)));
    post.on_body = [state](const http::Response&, std::string_view block) {
      if (state->cancel && state->cancel->is_cancelled()) return false;
      if (!state->reader) {
        state->reader.emplace(*state->waits, [reporter = &state->reporter](std::string_view partial) {
          reporter->report(std::string(partial));
        });
      }
      return state->reader->feed(block);
    };
    auto response = co_await send_keyed(transport, std::move(post));
    // Checked after the send and before the status, so a cancelled request returns "cancelled"
    // even when part of an answer arrived, and it never falls back.
    if (transport.cancel && transport.cancel->is_cancelled()) co_return fail("cancelled");
    // A failed send, a refused status or a broken stream falls back to the
    // one-shot completion; its own failure text is not shown.
    if (response && response->ok()) {
      PlainTextCompletion answer;
      // A 2xx reply whose body never arrived leaves the reader unset, so the result is an empty,
      // untruncated answer rather than a fallback.
      if (state->reader) {
        answer.text = std::string(text::trim(state->reader->answer()));
        answer.truncated = state->reader->truncated();
      }
      // This report bypasses the throttle, so the notch ends on the complete trimmed answer.
      if (!answer.text.empty()) state->reporter.report(answer.text);
      co_return answer;
    }
  }
  auto answer = co_await complete_plain_text(transport, std::move(provider), std::move(api_key), std::move(model),
                                             std::move(system_prompt), std::move(user_text));
  if (answer) state->reporter.report(answer->text);
  co_return answer;
}

}  // namespace dikto::llm
