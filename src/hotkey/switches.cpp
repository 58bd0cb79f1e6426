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
