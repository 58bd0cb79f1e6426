/*
 * Tests whether this process may install a low-level keyboard hook. It builds a hook through the
 * caller's factory, installs a callback that passes every event, records the handle and drops the
 * hook at once. A missing hook or a failed step becomes a result carrying the error code, a
 * message and the advice chosen by hook_failure_recommendations. The record definition writes
 * results as JSON.
 */
#include "diagnostics/hook_probe.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"

namespace dikto::diagnostics {
namespace {

constexpr std::string_view kProbeTarget = "dikto_voice::diagnostics::hook_probe";
// The code of a desktop that cannot be reached at all (no display).
constexpr std::uint32_t kNoDesktop = 1;

// Only failures of the install step get this suffix, and only for codes 5, 126 and 127.
std::string_view failure_suffix(std::uint32_t code) {
  switch (code) {
    case 5: return " — access denied (try running as Administrator or check antivirus).";
    case 126: return " — module not found (system DLL issue).";
    case 127: return " — procedure not found.";
    default: return "";
  }
}

// A failed result always reports the handle "0".
HookInstallTestResult failed(std::uint32_t thread_id, std::uint32_t code, std::string message) {
  return {false, "0", code, std::move(message), thread_id, hook_failure_recommendations(code)};
}

const json::RecordDef<HookInstallTestResult>& hook_install_def() {
  using R = HookInstallTestResult;
  using json::field;
  static const json::RecordDef<R> def{"HookInstallTestResult", {
      field<&R::success, json::BoolCodec>("success"),
      field<&R::hook_handle, json::StringCodec>("hook_handle"),
      field<&R::error_code, json::IntCodec<std::uint32_t>>("error_code"),
      field<&R::error_message, json::StringCodec>("error_message"),
      field<&R::thread_id, json::IntCodec<std::uint32_t>>("thread_id"),
      field<&R::recommendations, json::ListCodec<json::StringCodec>>("recommendations"),
  }};
  return def;
}

}  // namespace

// Codes 126 and 127 share advice. Every other code, including kNoDesktop, gets the generic pair.
std::vector<std::string> hook_failure_recommendations(std::uint32_t code) {
  if (code == 126 || code == 127) {
    return {"Run DISM /Online /Cleanup-Image /RestoreHealth and reboot.",
            "Reinstall the Visual C++ Redistributable (x64)."};
  }
  if (code == 5) {
    return {"Try running Dikto as Administrator.",
            "Check whether antivirus or endpoint software blocks low-level keyboard hooks."};
  }
  return {"Check Windows Event Viewer for related errors.", "Reboot and try again."};
}

HookInstallTestResult probe_keyboard_hook(const KeyboardHookFactory& make_hook) {
  // The calling thread's kernel ID, reported with both success and failure.
  const auto thread_id = static_cast<std::uint32_t>(::gettid());
  auto hook = make_hook ? make_hook() : nullptr;
  std::optional<platform::HookFailure> failure;
  if (!hook) {
    failure = platform::HookFailure{platform::HookStep::Open, kNoDesktop};
  } else if (!hook->install([](const platform::KeyEvent&) { return platform::HookVerdict::Pass; })) {
    failure = hook->install_failure();
  }
  // Open-step messages carry no suffix.
  if (failure && failure->step == platform::HookStep::Open) {
    std::string message = fmt::format("GetModuleHandleW failed (error {})", failure->code);
    log::warn(kProbeTarget, "[DIAGNOSTIC] {}", message);
    return failed(thread_id, failure->code, std::move(message));
  }
  if (failure) {
    std::string message = fmt::format("SetWindowsHookExW(WH_KEYBOARD_LL) failed (error {})", failure->code);
    log::warn(kProbeTarget, "[DIAGNOSTIC] {}", message);
    // The suffix is added after logging, so only the returned message has it.
    message += failure_suffix(failure->code);
    return failed(thread_id, failure->code, std::move(message));
  }
  // Formatted before the hook is dropped. Example: handle 6699 gives "1A2B", reported as "0x1A2B".
  const std::string digits = fmt::format("{:X}", hook->handle());
  hook.reset();  // removed at once, before any event is handled
  std::string message = "WH_KEYBOARD_LL install probe succeeded (handle 0x" + digits + ")";
  log::info(kProbeTarget, "[DIAGNOSTIC] {}", message);
  return {true,
          "0x" + digits,
          0,
          std::move(message),
          thread_id,
          {"Hook installation is allowed for this process.",
           "If dictation hotkeys still fail, check config, other hooks, or security software."}};
}

// Writes into the caller's writer through the same record definition.
void write_json(json::Writer& w, const HookInstallTestResult& result) {
  json::RecordCodec<HookInstallTestResult, &hook_install_def>::write(w, result);
}

}  // namespace dikto::diagnostics
