#pragma once
// What follows the polish of a plain dictation: the local formatting with
// quick edits, a pending clipboard text appended to (or placed into) the
// message, and the records of the dictation: its timing and, for diagnosis,
// the capture of the polish.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "core/async/cancellation.hpp"
#include "delivery/context.hpp"
#include "history/pipeline_timing.hpp"
#include "llm/clients.hpp"
#include "modes/formatting/formatting.hpp"
#include "processing/polish.hpp"
#include "state/polish_capture.hpp"
#include "state/review_records.hpp"
#include "stt/provider.hpp"

namespace dikto::processing {

using modes::formatting::FormattingAction;

struct FormattedText {
  std::string text;  // what is delivered
  std::vector<FormattingAction> pre_actions;
  // The clipboard text this dictation took; its message then opens in the
  // Ask review instead of being typed.
  std::optional<state::PendingClipboardInsert> taken_insert;
};

// The polish's text through the formatting rules, the snippets and (when on)
// the quick edits measured against the last delivered text.
FormattedText format_polished(const config::AppConfig& settings, const PolishResult& polish,
                              std::string_view last_text, std::uint64_t last_text_len);

// Joins a taken clipboard text to the message and, when the request named a
// place, has the language model place it (kept only when it passes the
// check). Nothing happens without a taken text or for a sensitive target
// (the text is dropped). False when the dictation was cancelled meanwhile.
boost::asio::awaitable<bool> place_clipboard_text(FormattedText& formatted,
                                                  std::optional<state::PendingClipboardInsert> taken,
                                                  bool sensitive_app, const config::AppConfig& settings,
                                                  llm::LlmCompletions* llm, CancellationToken cancel);

// The facts of one dictation the timing record is made of.
struct TimingFacts {
  const config::STTConfig& stt;
  const stt::SttTranscript& transcript;
  std::uint32_t stt_latency_ms = 0;
  std::optional<std::uint32_t> context_ms;
  std::optional<std::uint32_t> mic_open_ms;
  bool press_enter_stripped = false;
};
history::pipeline_timing::PipelineTiming timing_record(const TimingFacts& facts, const PolishResult& polish);

struct CaptureFacts {
  const config::STTConfig& stt;
  const config::DictationMode& mode;
  const delivery::ContextSnapshot& snapshot;
  std::string transcript;
  std::optional<std::uint32_t> recording_duration_ms;
  std::uint32_t stt_latency_ms = 0;
  std::uint32_t total_ms = 0;
  std::string captured_at;
};
// The capture line of one polish and the text delivered.
state::PolishCaptureSession polish_capture_session(const CaptureFacts& facts, const PolishResult& polish,
                                                   std::string_view formatted_text);

}  // namespace dikto::processing
