#pragma once
// Records of the dictation session that the application state holds: the
// last finished recording (kept for a second transcription), the handle of a
// running selection capture, and the process-wide flag that tells the front
// end whether a second transcription is possible.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/cancellation.hpp"
#include "platform/foreground.hpp"

namespace dikto::state {

// One finished recording with the session facts captured while it ran. Copies
// share the samples.
struct RecordedDictation {
  std::shared_ptr<const std::vector<float>> samples = std::make_shared<const std::vector<float>>();
  std::uint32_t sample_rate = 16000;
  bool capture_silent = false;
  std::optional<std::uint32_t> mic_open_ms;
  std::optional<std::string> retranscribe_entry_id;
  bool from_history = false;
  std::optional<platform::WindowHandle> target_window;
  std::optional<std::string> target_app_name;
  std::optional<std::string> target_app_path;
  bool is_voice_edit = false;
  std::optional<std::string> selection_text;
  std::optional<std::string> clipboard_text;
  bool sensitive_app = false;
  bool mode_auto_activated = false;

  // Not silent and with samples: it can be transcribed again.
  bool can_retranscribe() const { return !capture_silent && samples && !samples->empty(); }
};

// Whether the last recording can be transcribed again (the overlay's idle
// state shows it). Relaxed reads and writes.
inline std::atomic<bool> CAN_RETRANSCRIBE{false};

// The handle of a selection capture started with a dictation: `done` is
// cancelled when the capture has finished (a waitable signal); abort() makes
// the capture drop its result and leave the session untouched.
struct SelectionCaptureHandle {
  std::shared_ptr<std::atomic<bool>> aborted = std::make_shared<std::atomic<bool>>(false);
  CancellationToken done;
  void abort() const { aborted->store(true); }
};

}  // namespace dikto::state
