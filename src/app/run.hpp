#pragma once
// Assembling and running the application: the framework's plugins in their
// fixed order, the window-event handler, the set-up routine, the application
// context built on a thread with an 8 MiB stack, then the event loop.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/startup.hpp"
#include "platform/autostart.hpp"
#include "platform/deep_links.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/single_instance.hpp"
#include "platform/updater.hpp"
#include "platform/window_host.hpp"

namespace dikto::app {

// The concrete services the application runs on: Linux backends in main,
// sim ones in tests.
struct AppServices {
  std::shared_ptr<platform::SingleInstance> single_instance;
  std::shared_ptr<platform::DeepLinks> deep_links;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::Autostart> autostart;
  // Managed by the application (no plugin of its own); the export commands ask it for a path.
  std::shared_ptr<platform::FileDialogs> file_dialogs;
  // The updater plugin's: where verified updates are installed (none: no
  // updater, so no update is ever checked for) and the store the installation
  // may belong to. The key updates are signed with is the plugin's entry in
  // the context.
  std::shared_ptr<platform::Installer> installer;
  std::shared_ptr<platform::StoreIdentity> store_identity;
  platform::HostServices host;  // host.args: this start's arguments, program path first
  std::string cwd;
  StartupOptions startup;
};

// The framework's plugins, in order: single instance, deep links,
// notifications, updater, shell, opener, autostart.
inline constexpr std::string_view kPlugins[] = {"single-instance", "deep-link", "notification", "updater",
                                                "shell",           "opener",    "autostart"};

// A fatal start-up error: the message on the error stream, and the exit
// status the process then ends with.
inline constexpr int kFatalExit = 101;
int fatal(std::string_view error);

// The application's context (src/manifest) over the embedded front end.
Result<platform::AppContext> build_app_context();
// Runs `build` (build_app_context unless given) on a thread with an 8 MiB
// stack and waits for it. Its failure, an allocation failure included, reads
// "failed to build the generated context: " and the cause.
Result<platform::AppContext> build_app_context_on_large_stack(
    const std::function<Result<platform::AppContext>()>& build = {});

// The builder with the plugins, then the command bridge checked by the
// plugins' permissions, the window-event handler and the set-up.
platform::AppBuilder app_builder(const AppServices& services);

// The application from app_builder() over the context: ready for run(),
// which returns the exit code or the fatal error ("Failed to setup app: ...").
Result<std::unique_ptr<platform::WindowHost>> build_app(const AppServices& services, platform::AppContext context);

}  // namespace dikto::app
