/*
 * Builds the hook runtime's services from one X11 keyboard connection, and a factory that opens a
 * separate connection for each diagnostic hook.
 */
#include "app/x11_hotkeys.hpp"

#include "hotkey/listeners.hpp"
#include "hotkey/switches.hpp"
#include "platform/linux/x11_keyboard.hpp"

namespace dikto::app {

Result<hotkey::HookServices> x11_hook_services(std::string display) {
  auto keyboard = platform::x11::X11Keyboard::open(std::move(display));
  // The keyboard is opened, then synth and foreground are taken in turn; the first error is
  // returned and the later steps are not tried.
  if (!keyboard) return std::unexpected(keyboard.error());
  auto synth = (*keyboard)->synth();
  if (!synth) return std::unexpected(synth.error());
  auto foreground = (*keyboard)->foreground();
  if (!foreground) return std::unexpected(foreground.error());
  hotkey::HookServices s;
  s.synth = *synth;
  s.foreground = *foreground;
  s.make_hook = [kb = *keyboard] { return kb->make_hook(); };
  // Both listeners get their own copy of make_hook, so each builds its hook from the keyboard
  // opened above.
  s.make_callback_listener = [hook = s.make_hook] { return hotkey::make_callback_listener(hook); };
  s.make_queue_listener = [hook = s.make_hook] { return hotkey::make_queue_listener(hook); };
  // The environment switch is read on every call, not once here.
  s.latency_debug = [] { return hotkey::env_switch_on("DIKTO_LATENCY_DEBUG"); };
  return s;
}

hotkey::HookFactory x11_diagnostic_hooks(std::string display) {
  return [display = std::move(display)]() -> std::unique_ptr<platform::KeyboardHook> {
    // Every call opens a new display connection; if opening fails the error is dropped and null is
    // returned.
    auto keyboard = platform::x11::X11Keyboard::open(display);
    if (!keyboard) return nullptr;
    return (*keyboard)->make_hook();
  };
}

}  // namespace dikto::app
