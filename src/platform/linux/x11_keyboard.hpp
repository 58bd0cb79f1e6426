#pragma once
// The keyboard on an X11 desktop. The hook listens to raw key events of every
// keyboard through XInput2 (it can watch but never swallow: a Swallow verdict is
// ignored); keys are synthesised with XTest; the foreground window comes from the
// window manager's _NET_ACTIVE_WINDOW. X key codes are translated to the Windows
// virtual-key codes the rest of the program uses, by the key's unshifted keysym.
//
// Only the keys this program synthesises count as injected: each synthesised key
// is noted, and the hook marks the matching event coming from the XTest device as
// injected with its tag. Keys that other programs send through XTest (remote
// desktops, on-screen keyboards) count as the user's own.
//
// The neutral mask key (virtual key 0xE8) is sent as a key code that the keyboard
// mapping leaves without keysym, so it types nothing.
//
// While a hook runs, "is the key down" is answered from the events the hook has
// handled so far, as the server may already be ahead of the hook.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/keyboard.hpp"

namespace dikto::platform::x11 {

class X11Keyboard {
 public:
  // display_name: empty for $DISPLAY. Fails with a clear error without a server.
  static Result<std::shared_ptr<X11Keyboard>> open(std::string display_name = {});
  ~X11Keyboard();

  std::unique_ptr<KeyboardHook> make_hook();
  // Each has its own connection to the server.
  Result<std::shared_ptr<KeySynth>> synth();
  Result<std::shared_ptr<Foreground>> foreground();

  struct Shared;

 private:
  explicit X11Keyboard(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// Translation between keysyms and virtual-key codes (0 / no keysym when none).
std::uint32_t vk_from_keysym(unsigned long keysym);
unsigned long keysym_from_vk(std::uint32_t vk);

}  // namespace dikto::platform::x11
