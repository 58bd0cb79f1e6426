#pragma once
// Environment switches of the hotkey code (core/env.hpp): exact, case-sensitive
// matching with no trimming, so "TRUE", "yes" or " 1" are off.

#include <cstdint>

namespace dikto::hotkey {

// On for exactly "1" or "true"; read at every call.
bool env_switch_on(const char* name);

// DIKTO_HOTKEY_TRACE, read once on first use.
bool HOTKEY_TRACE();

// Backend choice, read at every decision: DIKTO_SAME_THREAD_HOTKEY forces the
// native hook; otherwise DIKTO_USE_CALLBACK_LISTENER selects an alternative listener.
bool should_use_native_hook();

}  // namespace dikto::hotkey

namespace dikto::hotkey {

// DIKTO_WIN_MASK_DIAG: "1" gives 1, "2" gives 2, anything else 0. Read once.
int WIN_MASK_DIAG_LEVEL();
// DIKTO_WIN_MASK_LEGACY and DIKTO_WIN_MASK_VK_E8: "1" or "true". Read once.
bool WIN_MASK_LEGACY();
bool WIN_MASK_VK_E8();

}  // namespace dikto::hotkey
