/*
 * Reads the hotkey code's environment switches; the diagnostic ones are cached in function-local
 * statics on their first call.
 */
#include "hotkey/switches.hpp"

#include "core/env.hpp"

namespace dikto::hotkey {

bool env_switch_on(const char* name) { return env::flag(name, {"1", "true"}); }

bool HOTKEY_TRACE() {
  static const bool on = env_switch_on("DIKTO_HOTKEY_TRACE");
  return on;
}

// With both switches unset this returns true, so the native hook is the default.
bool should_use_native_hook() {
  if (env_switch_on("DIKTO_SAME_THREAD_HOTKEY")) return true;
  return !env_switch_on("DIKTO_USE_CALLBACK_LISTENER");
}

}  // namespace dikto::hotkey

namespace dikto::hotkey {

int WIN_MASK_DIAG_LEVEL() {
  static const int level = env::level("DIKTO_WIN_MASK_DIAG");
  return level;
}

bool WIN_MASK_LEGACY() {
  static const bool on = hotkey::env_switch_on("DIKTO_WIN_MASK_LEGACY");
  return on;
}

bool WIN_MASK_VK_E8() {
  static const bool on = hotkey::env_switch_on("DIKTO_WIN_MASK_VK_E8");
  return on;
}

}  // namespace dikto::hotkey
