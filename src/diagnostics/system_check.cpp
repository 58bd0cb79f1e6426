/*
 * Gathers the diagnostics snapshot of the machine and installation and runs the DISM
 * component-store check, and defines the JSON field tables for both results. collect_system_info
 * fills a DiagnosticSystemInfo from the platform SystemInfo, environment variables, config.json
 * under the configuration folder and the audio device list; a failing source leaves that field at
 * its default. run_system_health_check launches DISM through the ProcessLauncher, sorts its output
 * by keyword and logs each step. The RecordDef functions build their tables once, and the
 * write_json overloads serialize through them.
 */
#include "diagnostics/system_check.hpp"

#include <fstream>
#include <iterator>

#include "audio/device.hpp"
#include "config/codec/app_config_codec.hpp"
#include "core/env.hpp"
#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "diagnostics/redact.hpp"

namespace dikto::diagnostics {
namespace {

// Log target of the health check's "[DIAGNOSTIC]" progress lines.
constexpr std::string_view kHealthTarget = "dikto_voice::diagnostics";

// The configured microphone as config.json stores it, by the strict settings
// reader; none on any failure.
std::optional<std::string> stored_audio_device(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reading to the end sets eofbit as a matter of course, so only badbit marks a real read
  // failure.
  if (in.bad()) return std::nullopt;
  auto settings = config::parse_app_config_json(text);
  if (!settings) return std::nullopt;
  return settings->audio_device;
}

// A null device source or a failed listing gives an empty list. The default device shows its name
// only, others add their id. For example, a non-default "USB Mic" with id "abc" becomes "USB Mic
// [abc]".
std::vector<std::string> microphone_lines(platform::AudioDevices* devices) {
  std::vector<std::string> out;
  if (!devices) return out;
  auto listed = audio::device::list_input_devices(*devices);
  if (!listed) return out;
  for (const auto& d : *listed) out.push_back(d.is_default ? d.name + " (default)" : d.name + " [" + d.id + "]");
  return out;
}

// Stdout and stderr are decoded lossily and searched together. The exit status is not consulted.
// "repairable" is tested first, so output that mentions both words counts as repairable.
std::string judge_dism(const platform::CapturedRun& run) {
  const std::string out = text::from_utf8_lossy(run.out);
  const std::string err = text::from_utf8_lossy(run.err);
  const auto either = [&](std::string_view word) {
    return out.find(word) != std::string::npos || err.find(word) != std::string::npos;
  };
  if (either("repairable")) return "Component store is repairable";
  if (either("healthy")) return "Component store is healthy";
  return "Unknown status (may require elevation)";
}

// The function-local static is built once, on the first call, and shared by every later
// serialization.
const json::RecordDef<RegistryCheck>& registry_check_def() {
  using R = RegistryCheck;
  using json::field;
  static const json::RecordDef<R> def{"RegistryCheck", {
      field<&R::key, json::StringCodec>("key"),
      field<&R::exists, json::BoolCodec>("exists"),
      field<&R::value, json::OptionalCodec<json::StringCodec>>("value"),
      field<&R::status, json::StringCodec>("status"),
  }};
  return def;
}

const json::RecordDef<SystemHealthCheck>& health_check_def() {
  using R = SystemHealthCheck;
  using json::field;
  static const json::RecordDef<R> def{"SystemHealthCheck", {
      field<&R::dism_status, json::StringCodec>("dism_status"),
      field<&R::vc_redist_installed, json::BoolCodec>("vc_redist_installed"),
      field<&R::registry_checks, json::ListCodec<json::RecordCodec<RegistryCheck, &registry_check_def>>>(
          "registry_checks"),
      field<&R::windows_version, json::StringCodec>("windows_version"),
      field<&R::recommendations, json::ListCodec<json::StringCodec>>("recommendations"),
  }};
  return def;
}

}  // namespace

DiagnosticSystemInfo collect_system_info(platform::SystemInfo& system, platform::AudioDevices* devices,
                                         const Result<std::filesystem::path>& config_dir) {
  DiagnosticSystemInfo info;
  info.os_name = system.os_name();
  info.os_version = system.os_version();
  info.architecture = system.architecture();
  info.app_version = std::string(APP_VERSION);
  info.pid = system.process_id();
  // Without an executable path, exe_path stays empty. Otherwise the home folder is replaced before
  // storing.
  if (auto exe = system.executable_path()) info.exe_path = app_log::redact_home_path(text::from_utf8_lossy(exe->native()));
  // XDG_CURRENT_DESKTOP wins. DESKTOP_SESSION is read only when it is unset, and the field is
  // empty when both are.
  info.desktop_environment = env::read("XDG_CURRENT_DESKTOP").or_else([] { return env::read("DESKTOP_SESSION"); })
                                 .value_or("");
  info.session_type = env::read("XDG_SESSION_TYPE").value_or("");
  // Without a configuration folder, the path stays empty, existence false and the stored
  // microphone none.
  if (config_dir) {
    const std::filesystem::path file = *config_dir / "config.json";
    std::error_code ec;
    // A missing file comes back as a not-found status without an error, and any other failure sets
    // ec. Both count as not existing, and the error_code overload does not throw.
    const auto status = std::filesystem::status(file, ec);  // its metadata can be read
    info.dikto_config_exists = !ec && std::filesystem::exists(status);
    // The stored microphone is read only when the file exists.
    if (info.dikto_config_exists) info.audio_device_config = stored_audio_device(file);
    // The display path is filled even when config.json is absent.
    info.dikto_config_path = app_log::display_config_path(text::from_utf8_lossy(file.native()));
  }
  info.detected_microphones = microphone_lines(devices);
  return info;
}

// Fills windows_version from os_version whatever the OS. vc_redist_installed keeps its default
// true, and registry_checks stays empty.
SystemHealthCheck run_system_health_check(platform::SystemInfo& system, platform::ProcessLauncher& launcher) {
  const auto progress = [](std::string_view text) { log::info(kHealthTarget, "[DIAGNOSTIC] {}", text); };
  progress("=== System Health Check ===");
  SystemHealthCheck check;
  check.windows_version = system.os_version();
  progress("OS version string: " + check.windows_version);
  progress("Checking DISM component store health...");
  auto run = launcher.run_to_end({.program = "DISM", .args = {"/Online", "/Cleanup-Image", "/CheckHealth"}});
  // If the launch itself fails, the status is kDismMissing rather than a judgement of any output.
  check.dism_status = run ? judge_dism(*run) : std::string(kDismMissing);
  progress("DISM status: " + check.dism_status);
  // Of the texts judge_dism or kDismMissing can produce, only "Component store is repairable"
  // contains this word. Only that status adds the repair advice.
  if (check.dism_status.find("repairable") != std::string::npos) {
    check.recommendations.emplace_back(
        "Windows component store may need repair. Run: DISM /Online /Cleanup-Image /RestoreHealth");
  }
  // The registry hint is added on every run, so recommendations always holds at least one line.
  check.recommendations.emplace_back(
      "Optional: in Registry Editor check NoWinKeys and LowLevelHooksTimeout if Win-key or hooks misbehave.");
  return check;
}

// Unlike the two tables above, this one is visible outside the file. The desktop-session fields
// are written with their defaults, since collect_system_info never sets them.
const json::RecordDef<DiagnosticSystemInfo>& system_info_def() {
  using R = DiagnosticSystemInfo;
  using json::field;
  using Str = json::StringCodec;
  using Bool = json::BoolCodec;
  using Strings = json::ListCodec<json::StringCodec>;
  using U32 = json::IntCodec<std::uint32_t>;
  static const json::RecordDef<R> def{"DiagnosticSystemInfo", {
      field<&R::os_name, Str>("os_name"),
      field<&R::os_version, Str>("os_version"),
      field<&R::architecture, Str>("architecture"),
      field<&R::dikto_config_path, Str>("dikto_config_path"),
      field<&R::dikto_config_exists, Bool>("dikto_config_exists"),
      field<&R::app_version, Str>("app_version"),
      field<&R::exe_path, Str>("exe_path"),
      field<&R::pid, U32>("pid"),
      field<&R::desktop_environment, Str>("desktop_environment"),
      field<&R::session_type, Str>("session_type"),
      field<&R::panel_bus_serving, Bool>("panel_bus_serving"),
      field<&R::panel_bus_owner_pid, json::OptionalCodec<U32>>("panel_bus_owner_pid"),
      field<&R::applet_connected, Bool>("applet_connected"),
      field<&R::shell_watches_modifiers, Bool>("shell_watches_modifiers"),
      field<&R::applet_update_pending, Bool>("applet_update_pending"),
      field<&R::modifier_chords, Strings>("modifier_chords"),
      field<&R::portal_status, Str>("portal_status"),
      field<&R::portal_bound_shortcuts, Strings>("portal_bound_shortcuts"),
      field<&R::gnome_saved_shortcuts, Strings>("gnome_saved_shortcuts"),
      field<&R::audio_device_config, json::OptionalCodec<Str>>("audio_device_config"),
      field<&R::detected_microphones, Strings>("detected_microphones"),
  }};
  return def;
}

// Serializes through the shared table, so the JSON keys are the names given in system_info_def.
void write_json(json::Writer& w, const DiagnosticSystemInfo& info) {
  json::RecordCodec<DiagnosticSystemInfo, &system_info_def>::write(w, info);
}

void write_json(json::Writer& w, const SystemHealthCheck& check) {
  json::RecordCodec<SystemHealthCheck, &health_check_def>::write(w, check);
}

}  // namespace dikto::diagnostics
