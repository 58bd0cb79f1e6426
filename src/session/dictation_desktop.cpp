/*
 * Adapts the application state's platform objects to the DictationDesktop interface. StateDesktop
 * keeps its own references to the foreground, clipboard, outside-application cache and the
 * key-synth and UI-automation factories. Each method forwards to a delivery function, and the
 * ExternalForeground view is rebuilt on every call from the foreground, real waits and the cache.
 * make_dictation_desktop returns null when the foreground or the cache is missing, because the
 * methods dereference both without checking.
 */
#include "session/dictation_desktop.hpp"

#include "core/async/waits.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/focus.hpp"
#include "state/app_state.hpp"

namespace dikto::session {
namespace {

// The most clipboard characters read for a dictation, passed to read_clipboard_text.
constexpr std::size_t kClipboardChars = 100'000;

class StateDesktop final : public DictationDesktop {
 public:
  explicit StateDesktop(const state::AppState& state)
      : foreground_(state.foreground),
        clipboard_(state.clipboard),
        cache_(state.external_foreground),
        make_synth_(state.make_key_synth),
        make_automation_(state.make_ui_automation) {}

  std::optional<state::ExternalApp> current_external_app() override {
    auto external = external_foreground();
    return delivery::current_external_app(external);
  }
  std::optional<platform::WindowHandle> foreground_window() override {
    const platform::WindowHandle window = foreground_->foreground_window();
    // A handle of 0 means no foreground window.
    if (window == 0) return std::nullopt;
    return window;
  }
  std::optional<platform::WindowHandle> app_window() override {
    return delivery::foreground_has_app_window(*foreground_);
  }
  std::optional<delivery::ProcessImage> process_image_for_window(platform::WindowHandle window) override {
    return delivery::process_image_for_window(*foreground_, window);
  }
  std::optional<platform::WindowHandle> cached_window() override {
    auto record = cached_app();
    if (!record) return std::nullopt;
    return record->window;
  }
  std::optional<state::ExternalForegroundCache> cached_app() override {
    auto external = external_foreground();
    return delivery::cached_record(external);
  }
  void log_dictation_target(platform::WindowHandle window) override {
    delivery::log_dictation_target(*foreground_, window);
  }
  std::optional<std::string> clipboard_text() override {
    if (!clipboard_) return std::nullopt;
    return delivery::read_clipboard_text(*clipboard_, kClipboardChars);
  }
  delivery::SelectionCapture capture_selection(std::optional<platform::WindowHandle> target) override {
    // With no automation factory the capture reports Unavailable with empty text, and no desktop
    // is built.
    if (!make_automation_) return {delivery::SelectionKind::Unavailable, {}};
    delivery::ContextDesktop desktop{make_automation_, foreground_, clipboard_, async::shared_real_waits()};
    return delivery::capture_selection(desktop, target);
  }
  void restore_after_hotkey_release(std::optional<platform::WindowHandle> target, bool enabled) override {
    // Returns without effect when restoring is off, there is no target or no key-synth factory
    // exists.
    if (!enabled || !target || !make_synth_) return;
    auto synth = make_synth_();
    // A synthesizer that cannot be built only logs, and the focus is left as it is.
    if (!synth) {
      log::warn("dikto_voice", "Focus restore after release skipped: {}", synth.error());
      return;
    }
    delivery::FocusDesktop desktop{*foreground_, **synth, async::real_waits()};
    delivery::restore_after_hotkey_release(desktop, target, enabled);
  }

 private:
  // Built fresh on each call, so every query reads the cache as it is at that moment.
  delivery::ExternalForeground external_foreground() {
    return {*foreground_, async::real_waits(), *cache_};
  }

  std::shared_ptr<platform::Foreground> foreground_;
  std::shared_ptr<platform::Clipboard> clipboard_;
  std::shared_ptr<state::Guarded<std::optional<state::ExternalForegroundCache>>> cache_;
  platform::KeySynthFactory make_synth_;
  platform::UiAutomationFactory make_automation_;
};

}  // namespace

std::shared_ptr<DictationDesktop> make_dictation_desktop(const state::AppState& state) {
  // Only these two are dereferenced without a check, so a state lacking either gets no desktop.
  if (!state.foreground || !state.external_foreground) return nullptr;
  return std::make_shared<StateDesktop>(state);
}

}  // namespace dikto::session
