#pragma once
// Two read-only probes of the diagnostics page: a snapshot of the machine and
// the installation (collect_system_info), and the health check of the
// Windows component store through DISM (run_system_health_check), found on
// PATH wherever it is asked for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/audio_devices.hpp"
#include "platform/process_launcher.hpp"
#include "platform/system_info.hpp"

namespace dikto::json {
class Writer;
template <class Rec>
class RecordDef;
}  // namespace dikto::json

namespace dikto::diagnostics {

struct DiagnosticSystemInfo {
  std::string os_name;
  std::string os_version;
  std::string architecture;
  std::string dikto_config_path;  // display form; empty without a configuration folder
  bool dikto_config_exists = false;
  std::string app_version;
  std::string exe_path;  // the home folder as "~"; empty when unknown
  std::uint32_t pid = 0;
  std::string desktop_environment;
  std::string session_type;
  // The desktop-session facts below are not gathered on this build.
  bool panel_bus_serving = false;
  std::optional<std::uint32_t> panel_bus_owner_pid;
  bool applet_connected = false;
  bool shell_watches_modifiers = false;
  bool applet_update_pending = false;
  std::vector<std::string> modifier_chords;
  std::string portal_status;
  std::vector<std::string> portal_bound_shortcuts;
  std::vector<std::string> gnome_saved_shortcuts;
  std::optional<std::string> audio_device_config;
  std::vector<std::string> detected_microphones;
  friend bool operator==(const DiagnosticSystemInfo&, const DiagnosticSystemInfo&) = default;
};

struct RegistryCheck {
  std::string key;
  bool exists = false;
  std::optional<std::string> value;
  std::string status;
  friend bool operator==(const RegistryCheck&, const RegistryCheck&) = default;
};

struct SystemHealthCheck {
  std::string dism_status;
  bool vc_redist_installed = true;
  std::vector<RegistryCheck> registry_checks;  // never filled
  std::string windows_version;
  std::vector<std::string> recommendations;
  friend bool operator==(const SystemHealthCheck&, const SystemHealthCheck&) = default;
};

// Never fails: a source that fails gives its field's fallback. `devices` may
// be null (no microphones); `config_dir` is the configuration folder or why
// there is none.
DiagnosticSystemInfo collect_system_info(platform::SystemInfo& system, platform::AudioDevices* devices,
                                         const Result<std::filesystem::path>& config_dir);

inline constexpr std::string_view kDismMissing = "Failed to run DISM (may need admin)";

// Runs "DISM /Online /Cleanup-Image /CheckHealth" to its end and judges its
// output; logs its progress as "[DIAGNOSTIC] " lines. Never fails.
SystemHealthCheck run_system_health_check(platform::SystemInfo& system, platform::ProcessLauncher& launcher);

void write_json(json::Writer& w, const DiagnosticSystemInfo& info);
void write_json(json::Writer& w, const SystemHealthCheck& check);
const json::RecordDef<DiagnosticSystemInfo>& system_info_def();

}  // namespace dikto::diagnostics
