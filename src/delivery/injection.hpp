#pragma once
// Putting a finished text into the application that has the keyboard focus:
// by synthetic keystrokes or by a clipboard paste that checks its work and
// puts the earlier clipboard content back, with retries; and the small key
// operations (undo, Return, Backspace) and clipboard rule around it.
//
// A retry never delivers text twice: typing resumes at the first character
// that did not reach the system (completing first a character of which only
// the first UTF-16 half did), and a paste whose Ctrl+V went out is not
// repeated. The clipboard is saved once per delivery, before the first paste,
// and that content is what a successful paste puts back.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "core/async/waits.hpp"
#include "core/result.hpp"
#include "delivery/synthesizer.hpp"
#include "platform/clipboard.hpp"

namespace dikto::delivery {

// The desktop services a delivery uses.
struct DeliveryDesktop {
  SynthFactory make_synth;
  std::shared_ptr<platform::Clipboard> clipboard;
  async::Waits* waits = &async::real_waits();
  // Lets go of modifier keys the system still believes held; may be empty.
  std::function<void()> release_stuck_modifiers;
};

// "Keystrokes", "Clipboard", "AccessibilityAPI", "Auto".
std::string_view injection_method_name(config::InjectionMethod method);
// Auto is delivered as Clipboard; the others as they are.
config::InjectionMethod effective_injection_method(config::InjectionMethod method);

// Delivers text with the delivery settings (method, keystroke delay, retry
// count and delay); the caller has applied any per-application rule. Runs in
// a task of the runtime; typing goes to its blocking pool. text must outlive
// the await.
boost::asio::awaitable<Status> inject_text(const DeliveryDesktop& desktop, std::string_view text,
                                           const config::FormattingConfig& formatting);

// Types text from where *done says typing got to, line by line (Return
// between lines), pausing keystroke_delay_ms between characters of a line and
// after each Return. *done ends past the last character or Return that reached
// the system; a character of which only the first half went out is completed
// by its second half first. Blocking: runs on the blocking pool.
Status type_text(const SynthFactory& make_synth, async::Waits& waits, std::string_view text,
                 std::uint64_t keystroke_delay_ms, TypedText* done);

// The clipboard content a paste saves and puts back.
using ClipboardSnapshot = std::variant<std::monostate, platform::ClipboardImage, std::string>;

ClipboardSnapshot snapshot_clipboard(platform::Clipboard& clipboard);
// Failures are logged.
void restore_clipboard(platform::Clipboard& clipboard, const ClipboardSnapshot& snapshot);
// Adds the four marks that keep clipboard histories and monitors away from
// the content just written; failures are logged.
void set_clipboard_privacy_formats(platform::Clipboard& clipboard);
// The form in which two clipboard texts are compared: NFC, trimmed, CR LF as LF.
std::string normalize_newlines(std::string_view text);

struct PasteOutcome {
  Status status;
  bool keys_sent = false;  // Ctrl+V reached the system (the paste must not be repeated)
};
// One paste attempt; `saved` is what a successful paste puts back. Ctrl+V
// goes out only once the clipboard was read back holding the text (written a
// second time when the first read-back differs); otherwise the attempt fails
// with "Clipboard verification failed: ...".
boost::asio::awaitable<PasteOutcome> paste_via_clipboard(const DeliveryDesktop& desktop, std::string_view text,
                                                         const ClipboardSnapshot& saved);

// Ctrl+Z; Return; n times Backspace. Errors: "Failed to init key synthesizer: "
// + cause, or "key synthesizer: " + cause when an event fails.
Status send_undo(const SynthFactory& make_synth);
Status press_return(const SynthFactory& make_synth);
Status send_backspaces(const SynthFactory& make_synth, std::size_t count);

// Whether a text may be left on the clipboard for the application: never when
// forbidden, never for a sensitive application (detection on and a rule
// matching its process name), otherwise yes.
bool clipboard_fallback_allowed(const config::AppConfig& settings, std::optional<std::string_view> process_name,
                                bool forbid);

// Writes text to the clipboard without marks; an empty text leaves it alone.
// Error: "Failed to copy to clipboard: " + cause.
Status set_clipboard_text(platform::Clipboard& clipboard, std::string_view text);

}  // namespace dikto::delivery
