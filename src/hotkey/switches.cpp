#include "hotkey/switches.hpp"

#include <cstdlib>

namespace dikto::hotkey {

bool env_equals_any(const char* name, std::initializer_list<std::string_view> accepted) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  for (std::string_view a : accepted)
    if (a == value) return true;
  return false;
}

bool env_switch_on(const char* name) { return env_equals_any(name, {"1", "true"}); }

bool HOTKEY_TRACE() {
  static const bool on = env_switch_on("DIKTO_HOTKEY_TRACE");
  return on;
}

bool should_use_native_hook() {
  if (env_switch_on("DIKTO_SAME_THREAD_HOTKEY")) return true;
  return !env_switch_on("DIKTO_USE_CALLBACK_LISTENER");
}

}  // namespace dikto::hotkey

namespace dikto::hotkey_win {

int diag_level_from(const char* value) {
  if (value == nullptr) return 0;
  std::string_view v(value);
  if (v == "1") return 1;
  if (v == "2") return 2;
  return 0;
}

int WIN_MASK_DIAG_LEVEL() {
  static const int level = diag_level_from(std::getenv("DIKTO_WIN_MASK_DIAG"));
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

}  // namespace dikto::hotkey_win
