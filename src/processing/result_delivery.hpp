#pragma once
// What a voice command, a capture, a refinement and a voice edit share: their
// history entry (with the day's statistics and "transcription-saved"), and
// the paste of a result into the window that had the focus when the
// dictation started, with the clipboard as the fallback. A result is always
// pasted, whatever the delivery method and the per-application rules say.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/settings_records.hpp"
#include "state/overlay.hpp"
#include "processing/process_dictation.hpp"
#include "stt/provider.hpp"
#include "voice_commands/executor.hpp"

namespace dikto::processing {

// Sets the overlay's look, when an overlay is installed.
void show_overlay(state::AppState& s, state::OverlayState look);
// An Error look that offers no new transcription.
void show_overlay_error(state::AppState& s, std::string message);

// The transcription facts every entry of the task carries.
struct SpeechFacts {
  const config::STTConfig& stt;
  const stt::SttTranscript& transcript;
  std::string stt_mode;  // "Cloud", "Local", "Hybrid", "Auto"
  std::string language;  // the first language, else "auto"
  std::uint32_t stt_latency_ms = 0;
  std::optional<std::uint32_t> duration_ms;
};

// The values that differ between the entries of these routes.
struct ResultEntry {
  std::string session_mode;  // "command", "capture", "voice_edit"
  std::string content;
  std::optional<std::string> active_mode_id;
  std::optional<std::string> active_mode_name;
  std::optional<std::string> raw_stt;
  std::optional<bool> improve_active;
  std::optional<std::uint32_t> context_ms;
  std::optional<voice_commands::LlmCallInfo> llm;
  // The capture route logs a failed statistics update; the others drop it.
  bool log_stats_failure = false;
};

// Saves the entry (a failure is logged as `failure_message` and the error),
// counts it in today's statistics and emits "transcription-saved" whatever
// the save gave. The new entry's id when it was stored.
std::optional<std::string> save_result_entry(state::AppState& s, const ProcessingDeps& deps,
                                             const state::ProcessingJob& job, const SpeechFacts& speech,
                                             const ResultEntry& entry, std::string_view failure_message);

// What the paste of a result came to.
struct PasteOutcome {
  std::optional<std::string> error;  // for the overlay's Error
  bool clipboard_fallback_used = false;
};

// Brings the target back and pastes the text (then Return when asked, then
// the completion notice `success_message`); a blocked target leaves the
// text on the clipboard for retry_pending_injection when the application
// allows it. `who` names the caller in the log ("command/voice-edit" or
// "voice-edit"). Never looks at the cancellation token.
boost::asio::awaitable<PasteOutcome> paste_result(std::shared_ptr<state::AppState> app, ProcessingDeps& deps,
                                                  const state::ProcessingJob& job, const std::string& text,
                                                  std::string_view success_message, bool press_enter_after,
                                                  std::string_view who);

}  // namespace dikto::processing
