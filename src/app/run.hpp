#pragma once
// Assembling and running the application: the framework's plugins in their
// fixed order, the window-event handler, the set-up routine, the application
// context built on a thread with an 8 MiB stack, then the event loop.

#include <memory>
#include <string>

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
  // updater, so no update is ever checked for), the store the installation
  // may belong to, and the minisign public key (base64) updates are signed
  // with (the build setting DIKTO_UPDATER_PUBKEY in the program).
  std::shared_ptr<platform::Installer> installer;
  std::shared_ptr<platform::StoreIdentity> store_identity;
  std::string updater_public_key;
  platform::HostServices host;  // host.args: this start's arguments, program path first
  std::string cwd;
  StartupOptions startup;
};

// The framework's plugins, in order: single instance, deep links,
// notifications, updater, shell, opener, autostart.
inline constexpr std::string_view kPlugins[] = {"single-instance", "deep-link", "notification", "updater",
                                                "shell",           "opener",    "autostart"};

// The application's context: product "Dikto", the hidden windows "main" and
// "overlay", the scheme "dikto".
platform::AppContext build_app_context();
// Builds the context on a thread with an 8 MiB stack and waits for it.
Result<platform::AppContext> build_app_context_on_large_stack();

// The public key of the build setting DIKTO_UPDATER_PUBKEY (empty when the
// build was made without one: every download is then refused).
std::string_view updater_public_key();

// The builder with the plugins, then the command bridge checked by the
// plugins' permissions, the window-event handler and the set-up.
platform::AppBuilder app_builder(const AppServices& services);

// The context on its large stack, then the application from app_builder():
// ready for run(), which returns the exit code or the fatal error ("Failed to
// setup app: ...").
Result<std::unique_ptr<platform::WindowHost>> build_app(const AppServices& services);

}  // namespace dikto::app
