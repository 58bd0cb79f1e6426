/*
 * Delivers a finished dictation. A taken clipboard text opens in the Ask review, and a
 * retranscription only goes to the clipboard. A live recording first has its target window
 * prepared through a FocusPreparer and checked for elevation before any key is sent. A blocked
 * delivery or failed injection leaves the text on the clipboard with a pending-paste record where
 * privacy allows, otherwise the overlay shows an error. Quick edits are typed before the text and
 * replayed on the last-delivered record.
 */
#include "processing/final_delivery.hpp"

#include "config/effective.hpp"
#include "config/privacy.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/context_capture.hpp"
#include "delivery/focus.hpp"
#include "delivery/injection.hpp"
#include "diagnostics/app_log.hpp"
#include "hotkey/engine.hpp"
#include "platform/notification.hpp"
#include "processing/command_review.hpp"
#include "processing/labels.hpp"
#include "state/app_state.hpp"
#include "voice_commands/clipboard_placement.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kDeliveryTarget = "dikto_voice";
using state::AppState;
namespace ov = state::overlay_state;

void show(AppState& s, state::OverlayState look) {
  if (auto overlay = s.overlay.get()) overlay->set_overlay_state(std::move(look));
}

// The application the dictation was meant for, as the overlay names it.
std::string app_label(const state::ProcessingJob& job) { return app_label_or_your_app_opt(job.target_app_name); }

// FocusPreparer over the state's own desktop; each call builds a fresh key synthesizer from the
// state's factory.
class DesktopFocus final : public FocusPreparer {
 public:
  DesktopFocus(std::shared_ptr<AppState> app, async::Waits& waits) : app_(std::move(app)), waits_(waits) {}
  // Fails before touching the desktop when there is no foreground service or synthesizer factory;
  // otherwise any reason delivery::prepare_injection_target returns becomes the error that blocks
  // delivery.
  Status prepare_injection_target(std::optional<std::uint64_t> target, bool restore) override {
    if (!app_->foreground) return fail("no desktop to bring the target window back on");
    if (!app_->make_key_synth) return fail("Failed to init key synthesizer: no keyboard");
    auto synth = app_->make_key_synth();
    if (!synth) return fail("Failed to init key synthesizer: ", synth.error());
    const delivery::FocusDesktop desktop{*app_->foreground, **synth, waits_};
    if (auto blocked = delivery::prepare_injection_target(desktop, target, restore)) return fail(*blocked);
    return ok();
  }

 private:
  std::shared_ptr<AppState> app_;
  async::Waits& waits_;
};

}  // namespace

// The length is stored with release order before the lock is taken; replay_on_last_delivered keeps
// both values matching after quick edits.
boost::asio::awaitable<void> remember_delivered(AppState& s, const std::string& text) {
  s.last_text_len->store(text::count_chars(text), std::memory_order_release);
  auto last = co_await s.last_delivered_text->lock();
  *last = text;
}

namespace {

// The first `n` characters of a text.
std::string first_chars(std::string_view s, std::uint64_t n) {
  // Advances one code point per step by the byte length decode_utf8_at reports: for "héllo" and n
  // = 2, pos ends at 3 and "hé" is returned; an n past the end returns the whole text.
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < n && pos < s.size(); ++i) pos += text::decode_utf8_at(s, pos).length;
  return std::string(s.substr(0, pos));
}

// The quick edits of an empty text, applied to the record of the last
// delivery as the keys would have applied them to the target.
boost::asio::awaitable<void> replay_on_last_delivered(AppState& s, const std::vector<FormattingAction>& actions) {
  // Actions apply in order, as they were typed: Undo empties the record, and any other action is
  // read as DeleteChars and trims that many characters from the end.
  for (const FormattingAction& action : actions) {
    if (std::holds_alternative<modes::formatting::Undo>(action)) {
      s.last_text_len->exchange(0);
      auto last = co_await s.last_delivered_text->lock();
      last->clear();
      continue;
    }
    // Example: record "hello" (c = 5) and a count of 2 keep "hel" with length 3; a count of 5 or
    // more empties it.
    const std::uint64_t n = std::get<modes::formatting::DeleteChars>(action).count;
    auto last = co_await s.last_delivered_text->lock();
    const std::uint64_t c = text::count_chars(*last);
    if (n < c) {
      *last = first_chars(*last, c - n);
      s.last_text_len->exchange(c - n);
    } else {
      last->clear();
      s.last_text_len->exchange(0);
    }
  }
}

// A failure is logged and the loop goes on, so later actions are still sent.
void send_pre_actions(const platform::KeySynthFactory& synth, const std::vector<FormattingAction>& actions) {
  for (const FormattingAction& action : actions) {
    if (std::holds_alternative<modes::formatting::Undo>(action)) {
      if (Status sent = delivery::send_undo(synth); !sent) {
        log::error(kDeliveryTarget, "Failed to inject undo: {}", sent.error());
      }
    } else if (Status sent = delivery::send_backspaces(
                   synth, static_cast<std::size_t>(std::get<modes::formatting::DeleteChars>(action).count));
               !sent) {
      log::error(kDeliveryTarget, "Failed to inject backspaces: {}", sent.error());
    }
  }
}

}  // namespace

void press_return_logged(const platform::KeySynthFactory& synth) {
  if (Status sent = delivery::press_return(synth); !sent) {
    log::error(kDeliveryTarget, "Failed to inject Return: {}", sent.error());
  }
}

boost::asio::awaitable<void> store_pending(AppState& s, const state::PendingInjection& pending) {
  auto slot = co_await s.pending_injection->lock();
  *slot = pending;
}

// A FocusPreparer already in the deps is used as is; otherwise a DesktopFocus is built that holds
// the deps' waits by reference.
std::shared_ptr<FocusPreparer> task_focus(std::shared_ptr<AppState> app, ProcessingDeps& deps) {
  if (deps.focus) return deps.focus;
  return std::make_shared<DesktopFocus>(std::move(app), *deps.waits);
}

namespace {

// Leaves the text on the clipboard for a later paste; false when the copy failed.
boost::asio::awaitable<bool> leave_on_clipboard(AppState& s, const state::ProcessingJob& job, const std::string& text) {
  // Nothing is stored or shown when there is no clipboard or the copy fails, leaving the error to
  // the caller; the overlay gets the text's byte size.
  if (!s.clipboard || !delivery::set_clipboard_text(*s.clipboard, text)) co_return false;
  const state::PendingInjection pending{job.target_window, text, job.target_app_name, app_label(job)};
  co_await store_pending(s, pending);
  show(s, ov::ClipboardFallback{app_label(job), text.size()});
  co_return true;
}

// The message with the clipboard text in it goes to the Ask review, ready to
// be pasted from there.
boost::asio::awaitable<void> open_in_review(AppState& s, const state::ProcessingJob& job, const std::string& text,
                                            const state::PendingClipboardInsert& insert) {
  const std::string label = app_label(job);
  s.command_notch_open->store(true);
  hotkey::set_escape_cancel_armed(true);
  state::CommandReview review =
      new_command_review(std::string(kAskCommandId), std::string(kAskCommandName), insert.instruction, text,
                         voice_commands::build_context_block(std::nullopt, insert.clipboard_text));
  {
    auto slot = co_await s.command_review->lock();
    *slot = review;
  }
  const state::PendingInjection pending{job.target_window, text, job.target_app_name, label};
  co_await store_pending(s, pending);
  show_command_review(s.app, s.overlay.get(), review, label);
}

// Clipboard use for this target: never for a sensitive application.
bool clipboard_usable(const state::ProcessingJob& job) {
  const config::AppConfig& c = job.settings;
  // Without a process name only the job's own flag decides, and a flagged job is refused either
  // way; with a name, patterns count only when detection is on and the list is non-empty.
  if (!job.target_app_name || job.sensitive_app) return !job.sensitive_app;
  return !(c.privacy.sensitive_app_detection && !c.privacy.sensitive_app_patterns.empty() &&
           config::privacy::matches_sensitive_app(c.privacy.sensitive_app_patterns, *job.target_app_name, ""));
}

}  // namespace

boost::asio::awaitable<bool> deliver_dictation(std::shared_ptr<AppState> app, ProcessingDeps& deps,
                                               const state::ProcessingJob& job, const FormattedText& formatted,
                                               bool press_enter_after) {
  AppState& s = *app;
  const config::AppConfig& c = job.settings;
  const std::string& text = formatted.text;
  std::optional<std::string_view> process;
  if (job.target_app_name) process = *job.target_app_name;

  // A dictation that took a clipboard text never types anything and always reports success.
  if (formatted.taken_insert) {
    co_await open_in_review(s, job, text, *formatted.taken_insert);
    co_return true;
  }
  // A retranscription is never typed; a failed copy is only logged and the text is still recorded.
  if (!job.live_recording) {
    if (!s.clipboard || !delivery::set_clipboard_text(*s.clipboard, text)) {
      log::warn(kDeliveryTarget, "Retranscribe: copy to clipboard failed");
    }
    co_await remember_delivered(s, text);
    co_return true;
  }

  std::optional<std::string> blocked;
  std::shared_ptr<FocusPreparer> focus = task_focus(app, deps);
  // A saved target of 0 is treated like none and blocks delivery; otherwise the preparation runs
  // on the runtime's blocking pool while this coroutine awaits it.
  if (job.target_window && *job.target_window != 0) {
    async::Runtime& runtime = s.app->runtime();
    const std::optional<std::uint64_t> target = job.target_window;
    const bool restore = c.return_to_origin;
    Status ready = co_await spawn_focus_preparation(runtime, *focus, target, restore);
    if (!ready) blocked = ready.error();
  } else {
    log::warn(kDeliveryTarget, "[injection-focus] no saved target HWND at injection time; blocking blind inject");
    blocked = "No target window captured for this dictation";
  }
  // Checked only after focus preparation succeeded, against the window then in the foreground.
  if (!blocked && s.foreground && delivery::is_foreground_elevated(*s.foreground)) {
    blocked = "Target app is elevated — synthetic input blocked (UIPI)";
  }

  // Blocked: no key at all, not even the quick edits' (they would land in
  // whatever window has the focus now); the last delivered text stays.
  if (blocked) {
    log::error(kDeliveryTarget, "[injection-focus] injection blocked: {}", *blocked);
    if (text.empty()) {
      show(s, ov::Error{*blocked, false});
    } else if (delivery::clipboard_fallback_allowed(c, process, job.sensitive_app)) {
      if (!co_await leave_on_clipboard(s, job, text)) show(s, ov::Error{"Could not copy text to clipboard", false});
    } else {
      show(s, ov::Error{"Direct injection blocked for this app — text saved in Dikto only", false});
    }
    co_return false;
  }

  // Pauses 60 ms when return_to_origin is set, after the target was brought back and before any
  // key.
  if (c.return_to_origin) deps.waits->sleep_ms(60);

  // Per-app overrides go into a copy of the settings; where clipboard use is not allowed,
  // keystrokes are forced whatever method was configured.
  config::FormattingConfig effective = config::formatting_for_app(c.formatting, job.target_app_name);
  effective.injection_method = clipboard_usable(job) ? delivery::effective_injection_method(effective.injection_method)
                                                     : config::InjectionMethod::Keystrokes;
  if (job.target_app_name && (effective.injection_method != c.formatting.injection_method ||
                              effective.keystroke_delay_ms != c.formatting.keystroke_delay_ms ||
                              effective.clipboard_threshold != c.formatting.clipboard_threshold)) {
    log::info(kDeliveryTarget, "Applied per-app text injection overrides for process: {}", *job.target_app_name);
  }
  send_pre_actions(s.make_key_synth, formatted.pre_actions);

  // A text made only of quick edits: the record changes as the keys changed the target, and Return
  // may still follow.
  if (text.empty()) {
    co_await replay_on_last_delivered(s, formatted.pre_actions);
    if (press_enter_after) press_return_logged(s.make_key_synth);
    co_return true;
  }

  const delivery::DeliveryDesktop desktop{s.make_key_synth, s.clipboard, deps.waits, deps.release_stuck_modifiers};
  Status injected = co_await delivery::inject_text(desktop, text, effective);
  // On success the text is recorded, Return follows after a 40 ms wait when asked, and the
  // notification's result is ignored.
  if (injected) {
    diagnostics::app_log::log_injection_success(text::count_chars(text), text::count_words(text),
                                                delivery::injection_method_name(effective.injection_method));
    co_await remember_delivered(s, text);
    if (press_enter_after) {
      deps.waits->sleep_ms(40);
      press_return_logged(s.make_key_synth);
    }
    if (c.notifications.show_completion) (void)platform::show_notification(*s.notification_app, "Dictation complete");
    co_return true;
  }
  log::error(kDeliveryTarget, "Failed to inject text: {}", injected.error());
  // The injection error is shown unless the text could be left on the clipboard; false is returned
  // either way.
  if (!delivery::clipboard_fallback_allowed(c, process, job.sensitive_app) ||
      !co_await leave_on_clipboard(s, job, text)) {
    show(s, ov::Error{"Could not insert text: " + injected.error(), false});
  }
  co_return false;
}

}  // namespace dikto::processing
