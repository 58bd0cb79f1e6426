/*
 * Checks collect_system_info and run_system_health_check against simulated platform parts and the
 * real Linux ones. collect_system_info reads the OS, process and desktop facts, lists microphones
 * when an audio device source is given (nullptr is allowed), and reads config.json from a config
 * folder result that may itself be a failure. The configured microphone is reported only when that
 * file parses completely. The health check runs a program named DISM with /CheckHealth arguments
 * through the launcher and turns its output into a status and recommendations. The POSIX launcher
 * runs it only from PATH entries, never from the current folder.
 */
#include "diagnostics/system_check.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../support/compact_json.hpp"
#include "config/app_config.hpp"
#include "config/codec/app_config_codec.hpp"
#include "diagnostics/redact.hpp"
#include "env_guard.hpp"
#include "platform/linux/linux_system_info.hpp"
#include "platform/linux/posix_process_launcher.hpp"
#include "platform/sim/sim_audio_devices.hpp"
#include "platform/sim/sim_process_launcher.hpp"
#include "platform/sim/sim_system_info.hpp"
#include "support/temp_dir.hpp"

namespace dikto::diagnostics {
namespace {

using dikto::testing::TempDir;
using testing::EnvGuard;

// A complete default config with only audio_device changed, so the file is valid unless a case
// breaks it on purpose.
std::string settings_text(std::optional<std::string> audio_device) {
  config::AppConfig c = config::default_app_config();
  c.audio_device = std::move(audio_device);
  std::string out;
  config::serialize_app_config_compact(c, out);
  return out;
}

TEST(SystemInfo, SnapshotOfTheSimMachine) {
  TempDir dir;
  EnvGuard env;
  // With XDG_CURRENT_DESKTOP unset, the desktop name comes from DESKTOP_SESSION ("x"). Unsetting
  // that too, below, leaves it empty.
  env.set("XDG_CURRENT_DESKTOP", std::nullopt).set("DESKTOP_SESSION", "x").set("XDG_SESSION_TYPE", "x11");
  platform::sim::SimSystemInfo system;
  platform::sim::SimAudioDevices devices;
  devices.add_device({.name = "Mic A"});
  devices.add_device({.name = "Mic B"});
  // Device 0 becomes the default, and the listing shows "Mic A (default)" and "Mic B [device_1]".
  devices.set_default(0);
  std::ofstream(dir.path() / "config.json") << settings_text("default");

  const DiagnosticSystemInfo info = collect_system_info(system, &devices, dir.path());
  // The shown config path is embedded in a JSON string, so each backslash is doubled to match
  // compact()'s escaping.
  std::string path;  // as a JSON string's content
  for (const char c : app_log::display_config_path((dir.path() / "config.json").string())) {
    if (c == '\\') path += '\\';
    path += c;
  }
  // The sim supplies OS, version, executable and pid. Fields it has no data for come out false,
  // null or empty.
  EXPECT_EQ(dikto::testing::compact(info),
            R"j({"os_name":"linux","os_version":"6.1.0-sim","architecture":"x86_64","dikto_config_path":")j" + path +
                R"j(","dikto_config_exists":true,"app_version":"1.0.0-beta.5","exe_path":"/opt/dikto/dikto",)j"
                R"j("pid":4242,"desktop_environment":"x","session_type":"x11","panel_bus_serving":false,)j"
                R"j("panel_bus_owner_pid":null,"applet_connected":false,"shell_watches_modifiers":false,)j"
                R"j("applet_update_pending":false,"modifier_chords":[],"portal_status":"","portal_bound_shortcuts":[],)j"
                R"j("gnome_saved_shortcuts":[],"audio_device_config":"default",)j"
                R"j("detected_microphones":["Mic A (default)","Mic B [device_1]"]})j");

  env.set("DESKTOP_SESSION", std::nullopt);
  // A failed device listing gives an empty microphone list, not an error, and an unknown
  // executable gives an empty exe_path.
  devices.fail_listing("no sound system");
  system.set_identity({.executable = std::nullopt});
  const DiagnosticSystemInfo bare = collect_system_info(system, &devices, dir.path());
  EXPECT_EQ(bare.desktop_environment, "");
  EXPECT_EQ(bare.exe_path, "");
  EXPECT_TRUE(bare.detected_microphones.empty());
}

// A missing file reports exists false. A file that exists but has trailing garbage or lacks a
// required setting reports exists true with no device. An absent audio_device also gives none. The
// config path is reported in every case.
TEST(SystemInfo, TheConfiguredMicrophoneOnlyFromAValidSettingsFile) {
  TempDir dir;
  platform::sim::SimSystemInfo system;
  const struct {
    const char* name;
    std::optional<std::string> file;
    bool exists;
    std::optional<std::string> device;
  } cases[] = {
      {"no file", std::nullopt, false, std::nullopt},
      {"trailing garbage", settings_text("default") + " x", true, std::nullopt},
      {"missing a required setting", "{}", true, std::nullopt},
      {"no audio_device", settings_text(std::nullopt), true, std::nullopt},
      {"audio_device default", settings_text("default"), true, "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file left by the previous case; removing a missing file is not an error for
    // std::filesystem::remove.
    std::filesystem::remove(dir.path() / "config.json");
    if (c.file) std::ofstream(dir.path() / "config.json") << *c.file;
    const auto info = collect_system_info(system, nullptr, dir.path());
    EXPECT_EQ(info.dikto_config_exists, c.exists);
    EXPECT_EQ(info.audio_device_config, c.device);
    EXPECT_FALSE(info.dikto_config_path.empty());
  }
  // A failed config folder result gives an empty path, exists false and no device, instead of an
  // error.
  const auto nowhere = collect_system_info(system, nullptr, fail("Could not find home directory: no HOME"));
  EXPECT_EQ(nowhere.dikto_config_path, "");
  EXPECT_FALSE(nowhere.dikto_config_exists);
  EXPECT_EQ(nowhere.audio_device_config, std::nullopt);
}

// The real machine, as Python sees it from a child of this process.
TEST(SystemInfo, LinuxValuesEqualPythons) {
  // Python runs as a child of this process, so getppid() names this test process, and its /proc
  // exe link and uname must match what collect_system_info reports.
  auto launcher = platform::linux_backend::make_posix_process_launcher();
  auto run = launcher->run_to_end(
      {.program = "python3",
       .args = {"-c", "import os, platform; u = platform.uname(); "
                      "print(u.release); print(u.machine); print(os.getppid()); "
                      "print(os.readlink('/proc/%d/exe' % os.getppid()))"}});
  // Skips rather than fails on machines where python3 cannot be started.
  if (!run) GTEST_SKIP() << "python3 cannot run: " << run.error();
  std::istringstream lines(run->out);
  std::string release, machine, pid, exe;
  std::getline(lines, release);
  std::getline(lines, machine);
  std::getline(lines, pid);
  std::getline(lines, exe);

  auto system = platform::linux_backend::make_linux_system_info();
  const auto info = collect_system_info(*system, nullptr, fail("none"));
  EXPECT_EQ(info.os_name, "linux");
  EXPECT_EQ(info.os_version, release);
  EXPECT_EQ(info.architecture, machine);
  EXPECT_EQ(std::to_string(info.pid), pid);
  // The info holds the executable path with the home folder hidden, so Python's raw path goes
  // through the same redact_home_path.
  EXPECT_EQ(info.exe_path, app_log::redact_home_path(exe));
}

// "repairable" in standard output or standard error wins over "healthy". Only the lower-case
// "healthy" counts, so "Healthy" alone gives the unknown status. Bytes that are not UTF-8 around
// the word don't stop the match. A launch failure gives kDismMissing. The registry advice is
// always present, while the repair advice comes only with "repairable".
TEST(HealthCheck, TheVerdictOfDismOutput) {
  platform::sim::SimSystemInfo system;
  const std::string restore = "Windows component store may need repair. Run: DISM /Online /Cleanup-Image /RestoreHealth";
  const std::string registry =
      "Optional: in Registry Editor check NoWinKeys and LowLevelHooksTimeout if Win-key or hooks misbehave.";
  const struct {
    const char* name;
    Result<platform::CapturedRun> run;
    std::string status;
    std::vector<std::string> recommendations;
  } cases[] = {
      {"repairable on output", platform::CapturedRun{{0, {}}, "The component store is repairable.", ""},
       "Component store is repairable", {restore, registry}},
      {"both words, repairable on error", platform::CapturedRun{{0, {}}, "healthy", "repairable"},
       "Component store is repairable", {restore, registry}},
      {"healthy on error", platform::CapturedRun{{0, {}}, "", "No corruption: healthy"},
       "Component store is healthy", {registry}},
      {"only a capital H", platform::CapturedRun{{740, {}}, "Healthy", "Error: 740 Elevated permissions"},
       "Unknown status (may require elevation)", {registry}},
      {"invalid UTF-8 around the word", platform::CapturedRun{{0, {}}, "\xff\xfehealthy\xff", ""},
       "Component store is healthy", {registry}},
      {"cannot start", fail("Permission denied"), std::string(kDismMissing), {registry}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::sim::SimProcessLauncher launcher;
    launcher.script_run("DISM", c.run);
    const auto check = run_system_health_check(system, launcher);
    // Apart from status and recommendations, the result is fixed: vc_redist_installed true, no
    // registry checks and the system's os_version.
    EXPECT_EQ(check, (SystemHealthCheck{c.status, true, {}, "6.1.0-sim", c.recommendations}));
    ASSERT_EQ(launcher.runs().size(), 1u);
    // Exactly one run per check, with these three arguments in this order.
    EXPECT_EQ(launcher.runs()[0].args, (std::vector<std::string>{"/Online", "/Cleanup-Image", "/CheckHealth"}));
  }
  // The JSON form keeps the struct's field order.
  EXPECT_EQ(dikto::testing::compact(SystemHealthCheck{"Component store is healthy", true, {}, "6.1.0", {registry}}),
            R"({"dism_status":"Component store is healthy","vc_redist_installed":true,"registry_checks":[],)"
            R"("windows_version":"6.1.0","recommendations":[")" + registry + R"("]})");
}

// A script named DISM first on PATH; the current folder is never searched.
TEST(HealthCheck, DismIsFoundOnPathOnly) {
  TempDir dir;
  const auto bin = dir.path() / "bin";
  const auto other = dir.path() / "other";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(other);
  const auto write_script = [](const std::filesystem::path& file, std::string_view body, bool executable) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(file, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
  };
  // A decoy in the current folder and a healthy one later on PATH.
  write_script(dir.path() / "DISM", "echo repairable", true);
  // This copy answers "Healthy" on standard error, which does not count as healthy. Reaching it
  // therefore gives the unknown status, which is distinct from kDismMissing.
  write_script(other / "DISM", "echo 'Healthy' >&2", true);
  EnvGuard env;
  const char* old_path = std::getenv("PATH");
  // PATH is bin, an empty entry, a relative entry, other, then the old PATH. The decoy in the
  // current folder answers "repairable", so a result from it would show up.
  env.set("PATH", bin.string() + "::relative:" + other.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  const auto cwd = std::filesystem::current_path();
  // Makes the decoy's folder the current one. Restore puts the old folder back when the test
  // leaves, even through a failed ASSERT.
  std::filesystem::current_path(dir.path());
  struct Restore {
    std::filesystem::path cwd;
    ~Restore() { std::filesystem::current_path(cwd); }
  } restore{cwd};

  platform::sim::SimSystemInfo system;
  auto launcher = platform::linux_backend::make_posix_process_launcher();
  const struct {
    const char* name;
    std::optional<std::string> body;  // none: no DISM in bin
    bool executable;
    std::string status;
  } cases[] = {
      {"repairable on standard error", "echo 'Image is repairable' >&2", true, "Component store is repairable"},
      {"both words", "echo healthy; echo repairable", true, "Component store is repairable"},
      {"healthy", "echo 'The component store is healthy.'; exit 3", true, "Component store is healthy"},
      {"not executable, the next one on PATH", "echo repairable", false, "Unknown status (may require elevation)"},
      {"none in bin: the next one on PATH", std::nullopt, true, "Unknown status (may require elevation)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears bin's copy each case; the case's body, if any, then decides what runs first.
    std::filesystem::remove(bin / "DISM");
    if (c.body) write_script(bin / "DISM", *c.body, c.executable);
    EXPECT_EQ(run_system_health_check(system, *launcher).dism_status, c.status);
  }
  std::filesystem::remove(other / "DISM");
  // With other's copy gone and bin's not executable, no runnable DISM remains on PATH.
  write_script(bin / "DISM", "echo repairable", false);
  EXPECT_EQ(run_system_health_check(system, *launcher).dism_status, kDismMissing) << "not executable, nothing else";
  std::filesystem::remove(bin / "DISM");
  // Only the decoy in the current folder is left, and it is still not found.
  EXPECT_EQ(run_system_health_check(system, *launcher).dism_status, kDismMissing) << "only in the current folder";
}

}  // namespace
}  // namespace dikto::diagnostics
