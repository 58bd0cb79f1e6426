#include "app/linux_services.hpp"

#include <unistd.h>

#include <cstring>

#include "account/beta_telemetry.hpp"
#include "app/window_events.hpp"
#include "account/sign_in.hpp"
#include "app/x11_hotkeys.hpp"
#include "core/log.hpp"
#include "media_control/session_operations.hpp"
#include "platform/deferred_audio_devices.hpp"
#include "platform/linux/atspi_ui_automation.hpp"
#include "platform/linux/dbus_notifier.hpp"
#include "platform/linux/mpris_media_sessions.hpp"
#include "platform/linux/linux_desktop_changes.hpp"
#include "platform/linux/linux_system_info.hpp"
#include "platform/linux/linux_updates.hpp"
#include "platform/linux/portal_file_dialogs.hpp"
#include "platform/linux/portaudio_devices.hpp"
#include "platform/linux/posix_process_launcher.hpp"
#include "platform/linux/portaudio_output.hpp"
#include "platform/linux/proc_process_table.hpp"
#include "platform/linux/pulse_audio_sessions.hpp"
#include "platform/linux/sni_tray.hpp"
#include "platform/linux/unix_single_instance.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/x11_screen.hpp"
#include "platform/linux/xdg.hpp"
#include "platform/linux/xdg_desktop.hpp"
#include "state/app_state.hpp"

namespace dikto::app {
namespace {

namespace lb = platform::linux_backend;

std::filesystem::path own_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("dikto") : exe;
}

// Replaces this process with a new start of the executable.
void exec_again(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  log::error(kTarget, "Failed to restart {}: {}", executable.string(), std::strerror(errno));
}

// An XDG folder, or the home-relative default when the environment has none.
std::filesystem::path xdg_or(Result<std::filesystem::path> dir, const char* fallback) {
  return dir ? *dir : std::filesystem::path(fallback);
}

}  // namespace

AppServices linux_services(const platform::AppContext& context, std::vector<std::string> args,
                           Result<std::filesystem::path> config_dir,
                           std::shared_ptr<diagnostics::app_log::AppLogger> logger) {
  const std::filesystem::path exe = own_executable();
  AppServices s;
  s.single_instance =
      std::make_shared<lb::UnixSingleInstance>(lb::UnixSingleInstance::default_folder(context.config.identifier));
  s.deep_links = std::make_shared<lb::XdgDeepLinks>(xdg_or(lb::xdg_data_home(), ".local/share"), "Dikto", "dikto", exe);
  s.notifier = std::make_shared<lb::DbusNotifier>("Dikto");
  s.opener = std::make_shared<lb::XdgOpener>();
  s.file_dialogs = std::make_shared<lb::PortalFileDialogs>();
  s.autostart = std::make_shared<lb::XdgAutostart>(xdg_or(lb::xdg_config_home(), ".config"), "Dikto", "dikto", exe);
  // Updates replace the program file; no store manages a Linux installation.
  s.installer = std::make_shared<lb::ExecutableInstaller>(exe);
  s.store_identity = std::make_shared<lb::NoStore>();
  s.startup.telemetry = account::beta_telemetry::process_telemetry();
  s.host.exec = exec_again;
  s.host.args = std::move(args);
  std::error_code ec;
  s.cwd = std::filesystem::current_path(ec).string();
  s.startup.config_dir = std::move(config_dir);
  // Local models and engine runtimes: $XDG_DATA_HOME/dikto, else ~/.local/share/dikto.
  if (auto data = lb::xdg_data_home()) s.startup.local_data_dir = *data / "dikto";
  s.startup.process_launcher = lb::make_posix_process_launcher();
  s.startup.system_info = lb::make_linux_system_info();
  s.startup.process_table = lb::make_proc_process_table();
  // The sound system is opened on a worker when a device is first wanted:
  // probing it takes a large part of a second on some machines.
  s.startup.audio_devices = [] { return std::make_shared<platform::DeferredAudioDevices>(lb::make_portaudio_devices); };
  s.startup.audio_output = [] { return platform::linux_backend::make_portaudio_output(); };
  s.startup.logger = std::move(logger);
  // The tray icon as a StatusNotifierItem on the session bus, which the
  // desktop's tray host shows.
  s.startup.tray = std::make_shared<lb::SniTray>(lb::SniTrayOptions{.id = "dikto", .title = context.config.product_name});
  // Media players over the session bus, other applications' audio over
  // PulseAudio; both connect on first use.
  s.startup.media_operations = std::make_shared<media_control::SessionOperations>(
      lb::make_mpris_media_sessions(), lb::make_pulse_audio_sessions(), lb::make_proc_process_table());
  // The desktop dictated text goes to; without an X display a delivery is
  // blocked and says why.
  if (auto keyboard = platform::x11::X11Keyboard::open()) {
    if (auto foreground = (*keyboard)->foreground()) s.startup.foreground = *foreground;
    s.startup.make_key_synth = [kb = *keyboard] { return kb->synth(); };
  } else {
    log::warn(kTarget, "No X display for text delivery: {}", keyboard.error());
  }
  if (auto clipboard = platform::x11::open_clipboard()) s.startup.clipboard = *clipboard;
  // The monitors and the pointer the overlay follows.
  if (auto screen = platform::x11::X11Screen::open()) {
    s.host.monitors = *screen;
    s.host.cursor = *screen;
  } else {
    log::warn(kTarget, "No X display for the overlay's placement: {}", screen.error());
  }
  // Other applications' selection and context, over the accessibility bus
  // (reached on first use; without it nothing is read from them).
  s.startup.make_ui_automation = lb::make_atspi_ui_automation(s.startup.foreground);
  // The hotkeys listen on the X display (XInput2) with their own connection.
  s.startup.hotkey_sources = []() -> Result<hotkey::HookServices> { return x11_hook_services(); };
  s.startup.make_diagnostic_hook = x11_diagnostic_hooks();
  // The overlay window has no Win32 handle: the X display's screen changes
  // and logind's resume and unlock take the place of its window messages.
  s.startup.desktop_changes = std::make_shared<lb::LinuxDesktopChanges>();
  // Sign-in links complete the browser sign-in.
  s.startup.install_services = [](state::AppState& state) {
    state.sign_in.install(account::make_sign_in_links(state.app));
  };
  return s;
}

}  // namespace dikto::app
