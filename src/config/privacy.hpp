#pragma once
// Sensitive applications: whose dictation never goes to a cloud service. The
// foreground application's identity, whether it is this program, the user's
// rules (`privacy.sensitive_app_patterns`) and the speech settings with the
// policy applied, which forces the local engine.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "platform/foreground.hpp"

namespace dikto::config::privacy {

// The model used when a sensitive application forces the local engine and
// no other local model is named.
inline constexpr std::string_view FALLBACK_LOCAL_MODEL = "sensevoice";

struct ForegroundApp {
  std::string process_name;  // executable file name, lower-cased; empty when unknown
  std::string window_title;  // empty when the window has none
  std::string window_key;    // "HWND(0x...)": the window handle in lower-case hex
  std::optional<std::string> exe_path;
  std::uint32_t process_id = 0;
  bool operator==(const ForegroundApp&) const = default;
};

// The full executable path of a process, or none.
std::optional<std::string> process_file_name(std::uint32_t process_id);
// Its file name, lower-cased, or none.
std::optional<std::string> process_name_for_pid(std::uint32_t process_id);

// The lower-cased last component of an executable path (either separator);
// none when the path ends in a separator, a root or "..".
std::optional<std::string> image_file_name(std::string_view path);

// The application of the foreground window; none when there is no foreground
// window or it has no process. A hosted application inside the system's
// frame host is named instead of the host (title and key stay the frame's).
std::optional<ForegroundApp> foreground_app(platform::Foreground& foreground);

// True when the name, trimmed and lower-cased, is this program's executable
// name (`own_name`, OWN_EXE_NAME() by default). Never true for an empty own name.
bool is_own_process(std::string_view process_name);
bool is_own_process(std::string_view process_name, std::string_view own_name);

// The candidate unless it is absent or this program, else the fallback.
ForegroundApp prefer_external_app(const std::optional<ForegroundApp>& candidate, const ForegroundApp& fallback);
// The app unless it is absent, has a blank process name or is this program.
std::optional<ForegroundApp> external_app_or_none(const std::optional<ForegroundApp>& app);

// True when a rule finds a match (anywhere) in its subject: the process name
// for ProcessName and BundleId rules, the window title for WindowTitle rules;
// BrowserUrl rules never match. A pattern that does not compile is skipped
// (and reported once at Warn). The detection switch is not consulted.
bool matches_sensitive_app(std::span<const SensitiveAppPattern> rules, std::string_view process_name,
                           std::string_view window_title);

// Whether a local model is installed and usable.
using LocalModelInstalled = std::function<bool(std::string_view model_id)>;

// The speech settings, forced to the local engine when detection is on and a
// rule matches. Fails with "No local STT model installed" when the app is
// sensitive but no local model is installed.
Result<STTConfig> apply_sensitive_app_policy(const AppConfig& config, const STTConfig& stt,
                                             std::string_view process_name, std::string_view window_title,
                                             const LocalModelInstalled& installed);

// The speech settings of the active mode (or the "default" mode) for one
// application, with the policy applied. A sensitive application always gets
// local settings, installed model or not.
STTConfig stt_config_for_app(const AppConfig& config, std::string_view process_name, std::string_view window_title,
                             const LocalModelInstalled& installed);

// The same for the foreground application as the caller read it; without one,
// the active mode's settings without the policy.
STTConfig stt_config_for_foreground_app(const AppConfig& config, const std::optional<ForegroundApp>& foreground,
                                        const LocalModelInstalled& installed);

}  // namespace dikto::config::privacy
