#pragma once
// Environment switches of the hotkey code. Matching is exact and case-sensitive
// with no trimming: "TRUE", "yes" or " 1" are off.

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace dikto::hotkey {

// True when the variable is set to exactly one of the accepted values.
bool env_equals_any(const char* name, std::initializer_list<std::string_view> accepted);
// On for exactly "1" or "true"; read at every call.
bool env_switch_on(const char* name);

// DIKTO_HOTKEY_TRACE, read once on first use.
bool HOTKEY_TRACE();

// Backend choice, read at every decision: DIKTO_SAME_THREAD_HOTKEY forces the
// native hook; otherwise DIKTO_USE_CALLBACK_LISTENER selects an alternative listener.
bool should_use_native_hook();

}  // namespace dikto::hotkey
