/*
 * Checks the X11 keyboard layer: the table between X keysyms and virtual key codes, that an X
 * protocol error fails only the call that caused it, that a character without a spare key code is
 * not typed in part, and the error for a display with no server. The tests that need a server
 * start a private Xvfb and are skipped when none can be started.
 */
#include "platform/linux/x11_keyboard.hpp"

#include <gtest/gtest.h>

#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace dikto::platform::x11 {
namespace {

TEST(X11Keys, KeysymsTranslateToVirtualKeysAndBack) {
  // Left and right modifiers map to distinct codes. XK_ISO_Level3_Shift shares right Alt's code,
  // and keypad Enter shares Return's. XK_eacute has no virtual key and gives 0.
  const std::pair<unsigned long, std::uint32_t> rows[] = {
      {XK_a, 0x41},         {XK_Z, 0x5A},          {XK_0, 0x30},        {XK_F1, 0x70},        {XK_F24, 0x87},
      {XK_Control_L, 0xA2}, {XK_Control_R, 0xA3},  {XK_Shift_L, 0xA0},  {XK_Shift_R, 0xA1},   {XK_Alt_L, 0xA4},
      {XK_Alt_R, 0xA5},     {XK_ISO_Level3_Shift, 0xA5}, {XK_Super_L, 0x5B}, {XK_Super_R, 0x5C}, {XK_Escape, 0x1B},
      {XK_Return, 0x0D},    {XK_KP_Enter, 0x0D},   {XK_Prior, 0x21},    {XK_Caps_Lock, 0x14}, {XK_grave, 0xC0},
      {XK_eacute, 0},
  };
  for (auto [sym, vk] : rows) {
    SCOPED_TRACE(sym);
    EXPECT_EQ(vk_from_keysym(sym), vk);
  }
  // Only these codes are checked for a round trip, because a code shared by two keysyms maps back
  // to just one of them.
  for (std::uint32_t vk : {0x41u, 0x30u, 0x70u, 0xA2u, 0x5Bu, 0x5Cu, 0x1Bu, 0x14u}) {
    SCOPED_TRACE(vk);
    EXPECT_EQ(vk_from_keysym(keysym_from_vk(vk)), vk);
  }
  EXPECT_EQ(keysym_from_vk(0xE8), 0ul);  // the mask key has no X key
  // The reverse mapping is not always a round trip: 0x11 gives XK_Control_L, which itself maps to
  // 0xA2.
  EXPECT_EQ(keysym_from_vk(0x11), static_cast<unsigned long>(XK_Control_L));
}

TEST(X11Keys, AnXErrorIsTheFailureOfTheCallThatCausedIt) {
  auto xvfb = dikto::testing::Xvfb::start();
  if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
  auto kb = X11Keyboard::open(xvfb->display());
  ASSERT_TRUE(kb.has_value()) << kb.error();
  auto foreground = (*kb)->foreground();
  ASSERT_TRUE(foreground.has_value()) << foreground.error();

  // A second connection, d, plays the window manager by writing _NET_ACTIVE_WINDOW on the root.
  Display* d = XOpenDisplay(xvfb->display().c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  auto make_active = [&](Window w) {
    XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
    XSync(d, False);
  };
  // The active window names a window that does not exist: reading it fails
  // (BadWindow), and that failure is the call's, not the process's.
  make_active(XAllocID(d));
  // XAllocID gives an ID that no window has, so reading the active window raises BadWindow.
  // window() must return an error while the process goes on to the next check.
  EXPECT_FALSE((*foreground)->window().has_value());

  // The window is never mapped, yet window() still finds it through the property and reports its
  // _NET_WM_PID.
  const Window w = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  unsigned long pid = 4242;
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  make_active(w);
  auto found = (*foreground)->window();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->process_id, 4242u);
  XCloseDisplay(d);
}

// Without a spare key code a character off the layout cannot be typed; of a
// character beyond the BMP, not even its first half counts as sent.
TEST(X11Keys, ACharacterWithoutAKeyIsNotSentByHalves) {
  auto xvfb = dikto::testing::Xvfb::start();
  if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
  Display* d = XOpenDisplay(xvfb->display().c_str());
  ASSERT_NE(d, nullptr);
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  for (int code = min_code; code <= max_code; ++code) {  // no code is left empty
    KeySym sym = XK_F35;
    // Only the first keysym of each code is checked. Each code that is empty there gets XK_F35,
    // leaving the keyboard no spare code to remap.
    if (map[(code - min_code) * per_code] == NoSymbol) XChangeKeyboardMapping(d, code, 1, &sym, 1);
  }
  XFree(map);
  XSync(d, False);
  // The keyboard is opened only after the mapping change, so it starts from the filled map.
  auto kb = X11Keyboard::open(xvfb->display());
  ASSERT_TRUE(kb.has_value()) << kb.error();
  auto synth = (*kb)->synth();
  ASSERT_TRUE(synth.has_value()) << synth.error();
  auto unit = [](char16_t u, bool down) { return SynthKey{0, u, kSynthUnicode | (down ? 0u : kSynthKeyUp), 0}; };
  // 'a' is on the layout and sends both of its events. The surrogate pair needs a spare code, so
  // none of its four events may count.
  const SynthKey keys[] = {unit(u'a', true),  unit(u'a', false),  unit(0xD83D, true),
                           unit(0xD83D, false), unit(0xDE00, true), unit(0xDE00, false)};
  // send is expected to count 2 events sent, the two for 'a'.
  EXPECT_EQ((*synth)->send(keys), 2u);
  EXPECT_EQ((*synth)->last_error(), 1u);
  XCloseDisplay(d);
}

TEST(X11Keys, MissingServerIsAClearError) {
  // Display 4095 has no server here, so opening fails with that display named in the message.
  auto kb = X11Keyboard::open(":4095");
  ASSERT_FALSE(kb.has_value());
  EXPECT_EQ(kb.error(), "Cannot open the X display: :4095");
}

}  // namespace
}  // namespace dikto::platform::x11
