#include "platform/linux/x11_keyboard.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace dikto::platform::x11 {
namespace {

TEST(X11Keys, KeysymsTranslateToVirtualKeysAndBack) {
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
  for (std::uint32_t vk : {0x41u, 0x30u, 0x70u, 0xA2u, 0x5Bu, 0x5Cu, 0x1Bu, 0x14u}) {
    SCOPED_TRACE(vk);
    EXPECT_EQ(vk_from_keysym(keysym_from_vk(vk)), vk);
  }
  EXPECT_EQ(keysym_from_vk(0xE8), 0ul);  // the mask key has no X key
  EXPECT_EQ(keysym_from_vk(0x11), static_cast<unsigned long>(XK_Control_L));
}

TEST(X11Keys, MissingServerIsAClearError) {
  auto kb = X11Keyboard::open(":4095");
  ASSERT_FALSE(kb.has_value());
  EXPECT_EQ(kb.error(), "Cannot open the X display: :4095");
}

}  // namespace
}  // namespace dikto::platform::x11
