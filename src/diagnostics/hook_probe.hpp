#pragma once
// The hook installation probe of the diagnostics page: installs a global
// keyboard hook and removes it at once, and says whether the system allowed
// it, with its error code and advice when it did not.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/keyboard.hpp"

namespace dikto::json {
class Writer;
}

namespace dikto::diagnostics {

// A new hook on its own connection to the desktop; null when the desktop
// cannot be reached at all.
using KeyboardHookFactory = std::function<std::unique_ptr<platform::KeyboardHook>()>;

struct HookInstallTestResult {
  bool success = false;
  std::string hook_handle;  // "0x" + upper-case hexadecimal, or "0"
  std::uint32_t error_code = 0;
  std::string error_message;  // the success message, or why it failed
  std::uint32_t thread_id = 0;
  std::vector<std::string> recommendations;  // always two
  friend bool operator==(const HookInstallTestResult&, const HookInstallTestResult&) = default;
};

// Never fails: every outcome is a result. Runs on the calling thread.
HookInstallTestResult probe_keyboard_hook(const KeyboardHookFactory& make_hook);
// The two pieces of advice for a system error code.
std::vector<std::string> hook_failure_recommendations(std::uint32_t code);

void write_json(json::Writer& w, const HookInstallTestResult& result);

}  // namespace dikto::diagnostics
