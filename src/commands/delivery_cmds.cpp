// The text delivery and context commands.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/all_commands.hpp"
#include "commands/overlay_cmds.hpp"
#include "core/async/waits.hpp"
#include "delivery/context_previews.hpp"
#include "delivery/clipboard_actions.hpp"
#include "history/history_list.hpp"
#include "hotkey/engine.hpp"
#include "hotkey/hook_runtime.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// Shared by both clipboard commands when the state has no clipboard.
constexpr const char* kNoClipboard = "Failed to copy to clipboard: no clipboard is available";

// Reads one history entry (limit 1, offset 0). A read error passes through, an empty history gives
// an empty optional rather than an error, and otherwise the entry's text is moved out.
Result<std::optional<std::string>> newest_history_text(const state::AppState& state) {
  auto entries = history::get_history(state.config_dir, 1, 0);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (entries->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(entries->front().text));
}

boost::asio::awaitable<JsonText> context_previews(state::AppState& state) {
  // Without a foreground tracker or a clipboard, the reply is the JSON of empty previews, not a
  // failure.
  if (!state.foreground || !state.clipboard) {
    JsonText nothing{delivery::context_previews_json({})};
    co_return nothing;
  }
  // These objects refer to members of state, so config, external_foreground and captured_selection
  // are dereferenced here and must be set whenever foreground and clipboard are.
  delivery::ExternalForeground external{*state.foreground, async::real_waits(), *state.external_foreground};
  delivery::PreviewState previews{*state.config, external, *state.clipboard, *state.captured_selection};
  const delivery::ContextPreviews reply = co_await delivery::get_context_previews(previews);
  JsonText text{delivery::context_previews_json(reply)};
  co_return text;
}

// What the overlay shows after a retried paste: Success and idle 1.6 s later,
// or the text left on the clipboard.
class OverlayRetryFeedback final : public delivery::RetryFeedback {
 public:
  // Holds the state by shared_ptr so it stays alive while the feedback is in use.
  explicit OverlayRetryFeedback(std::shared_ptr<state::AppState> state) : state_(std::move(state)) {}
  void delivered(std::optional<std::uint32_t> word_count) override {
    auto overlay = state_->overlay.get();
    if (!overlay) return;
    state::overlay_state::Success success;
    if (word_count) success.word_count = *word_count;
    overlay->set_overlay_state(std::move(success));
    // The Success state is replaced later by a task spawned on the app's runtime. With no overlay,
    // nothing is shown or spawned.
    state_->app->runtime().spawn(reset_overlay_later(state_->app));
  }
  void left_on_clipboard(std::optional<std::string> app_label, std::uint64_t char_count) override {
    if (auto overlay = state_->overlay.get()) {
      // Unlike delivered, this spawns no reset, so the state stays until something else changes
      // the overlay.
      overlay->set_overlay_state(state::overlay_state::ClipboardFallback{std::move(app_label), char_count});
    }
  }

 private:
  std::shared_ptr<state::AppState> state_;
};

// Takes the shared_ptr by value so the state stays alive across the suspension while waiting for
// the review lock.
boost::asio::awaitable<void> clear_command_review(std::shared_ptr<state::AppState> state) {
  auto review = co_await state->command_review->lock();
  review->reset();
}

boost::asio::awaitable<Status> retry_pending_injection(state::AppState& state) {
  // Gets an owning pointer from state.app. The review-clearing callback and the feedback both hold
  // it, so they keep the state alive while the retry is suspended.
  const std::shared_ptr<state::AppState> shared = state::app_state(state.app);
  OverlayRetryFeedback feedback(shared);
  delivery::RetryState retry{*state.pending_injection,
                             *state.config,
                             *state.command_notch_open,
                             [shared] { return clear_command_review(shared); },
                             *state.last_delivered_text,
                             *state.last_text_len,
                             [](bool armed) { hotkey::set_escape_cancel_armed(armed); },
                             feedback};
  const delivery::DeliveryDesktop desktop{state.make_key_synth, state.clipboard, &async::real_waits(),
                                          [] { hotkey::release_stuck_modifiers(); }};
  co_return co_await delivery::retry_pending_injection(desktop, retry);
}

}  // namespace

// All five names registered here are Async in the command table, matching the set.async calls.
void register_delivery_commands(CommandSet& set) {
  set.async("copy_to_clipboard", args(arg::state(), arg::text("text")), [](state::AppState& state, std::string text) {
    // Wrapped in Status so that both return statements of the lambda have one type.
    if (!state.clipboard) return Status(fail(kNoClipboard));
    return delivery::copy_to_clipboard(*state.clipboard, text);
  });
  set.async("copy_last_transcription", args(arg::state()), [](state::AppState& state) -> Result<bool> {
    if (!state.clipboard) return fail(kNoClipboard);
    // History is passed as a callable, so copy_last_transcription decides whether to read it.
    return delivery::copy_last_transcription(*state.clipboard, [&state] { return newest_history_text(state); });
  });
  set.async("get_context_previews", args(arg::state()), context_previews);
  set.async("retry_pending_injection", args(arg::state()), retry_pending_injection);
  set.async("context_platform_support", [] { return JsonText{delivery::context_platform_support()}; });
}

}  // namespace dikto::commands
