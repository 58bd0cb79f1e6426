/*
 * Assembles the application from an AppServices bundle. app_builder adds the framework plugins in
 * the order of kPlugins, then the command bridge, the window-event handler and a set-up closure
 * that runs setup() with the startup options. Each plugin is a closure that hands its service to
 * the window host through manage() when the host initializes it. build_app turns that builder and
 * a context into the window host. The context itself is built on a separate pthread with a large
 * stack. Its result, or its failure, comes back through a Job struct on the caller's stack once
 * the thread is joined.
 */
#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <new>

#include <nlohmann/json.hpp>

#include "app/frontend_assets.hpp"
#include "app/window_events.hpp"
#include "commands/all_commands.hpp"
#include "core/log.hpp"
#include "manifest/context.hpp"

namespace dikto::app {
namespace {

// 8 << 20 is 8 × 1,048,576 = 8,388,608 bytes, the 8 MiB that the thread-creation failure names.
constexpr std::size_t kContextStack = 8 << 20;

using platform::WindowHost;

// A plugin whose work is to make its service available by type.
template <class T>
platform::Plugin service_plugin(std::string_view name, std::shared_ptr<T> service) {
  // The shared pointer is captured by copy, so the service lives as long as the plugin's
  // initializer; this initializer never fails and always returns ok().
  return {std::string(name), [service](WindowHost& app) {
            app.manage(service);
            return ok();
          }};
}

// The primary keeps listening; a later start hands over and ends with 0
// before any other plugin starts. Second starts reach the loop's thread.
platform::Plugin single_instance_plugin(std::shared_ptr<platform::SingleInstance> service, platform::SecondStart own) {
  return {std::string(kPlugins[0]), [service, own](WindowHost& app) -> Status {
            // The callback captures an AppHandle rather than the host reference, and moves each
            // second start's arguments and working folder into the posted task.
            auto role = service->acquire(own, [handle = platform::AppHandle(app)](platform::SecondStart start) {
              handle->post([handle, start = std::move(start)] { on_second_instance(handle, start.args, start.cwd); });
            });
            // A failure to acquire the instance becomes this plugin's error.
            if (!role) return std::unexpected(role.error());
            // Only the primary keeps the service managed; a handed-over start requests exit with
            // status 0 and never registers it.
            if (*role == platform::InstanceRole::HandedOver) {
              app.request_exit(0);
            } else {
              app.manage(service);
            }
            return ok();
          }};
}

// Links of this start's own command line are announced while the application
// is built, before any listener exists; a running instance gets later links
// from the second start.
platform::Plugin deep_link_plugin(std::shared_ptr<platform::DeepLinks> service, std::vector<std::string> args) {
  return {std::string(kPlugins[1]), [service, args](WindowHost& app) {
            // The schemes come from the deep-link plugin's entry in the context's configuration; a
            // bad entry fails the plugin before the service is managed.
            auto schemes = platform::deep_link_schemes(app.context().config.plugins);
            if (!schemes) return Status(std::unexpected(schemes.error()));
            app.manage(service);
            // Only arguments that match a configured scheme are kept; when none match, no event
            // goes out. The links are sent as one JSON array string, and a failed emit is ignored.
            const auto links = platform::links_of_schemes(args, *schemes);
            if (!links.empty()) (void)app.emit(platform::kDeepLinkEvent, nlohmann::json(links).dump());
            return ok();
          }};
}

// The updater over the installer, with the store identity beside it; the key
// and the install mode come from the plugin's entry in the context.
platform::Plugin updater_plugin(const AppServices& services) {
  // Copies of both pointers and of the version string are captured, so the closure does not need
  // AppServices to outlive the builder.
  return {std::string(kPlugins[3]), [installer = services.installer, store = services.store_identity,
                                     version = std::string(services.startup.version)](WindowHost& app) -> Status {
            auto settings = platform::updater_settings(app.context().config.plugins);
            // A bad updater entry fails the plugin; an absent entry leaves an empty value, which
            // is handled below.
            if (!settings) return std::unexpected(settings.error());
            // The store identity and the installer are each managed only when present; without an
            // installer no Updater is made.
            if (store) app.manage(store);
            if (installer) {
              app.manage(installer);
              // With no updater entry in the context, the key is an empty string.
              const std::string key = *settings ? (*settings)->pubkey : std::string();
              app.manage(std::make_shared<platform::Updater>(platform::UpdaterConfig{key, version}, installer));
            }
            return ok();
          }};
}

}  // namespace

// Flushes the log first so that buffered lines come before the error. The view is printed with an
// explicit length because it need not be null-terminated, and 101 is returned for main to exit
// with.
int fatal(std::string_view error) {
  log::flush();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(error.size()), error.data());
  return kFatalExit;
}

Result<platform::AppContext> build_app_context() { return manifest::build_context(frontend_assets()); }

Result<platform::AppContext> build_app_context_on_large_stack(
    const std::function<Result<platform::AppContext>()>& build) {
  // Job lives on the caller's stack and the thread reaches it through the void* argument; that is
  // valid only because the caller joins before reading it or returning.
  struct Job {
    const std::function<Result<platform::AppContext>()>* build;
    std::optional<Result<platform::AppContext>> context;
    bool out_of_memory = false;  // told apart without allocating
  } job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        pthread_setname_np(pthread_self(), "create-context");  // at most 15 characters
        // No exception may leave the thread's start routine, so each kind is turned into Job
        // fields. bad_alloc only sets the flag, because building a message would allocate; any
        // other exception becomes a failure carrying its text.
        try {
          // An empty std::function means no builder was given, so the default build_app_context
          // runs.
          job->context = *job->build ? (*job->build)() : build_app_context();
        } catch (const std::bad_alloc&) {
          job->out_of_memory = true;
        } catch (const std::exception& e) {
          job->context = fail(e.what());
        } catch (...) {
          job->context = fail("unknown error");
        }
        return nullptr;
      },
      &job);
  // The attributes are needed only by pthread_create and are released whether or not it succeeded.
  pthread_attr_destroy(&attr);
  // A non-zero result means the thread never ran, so Job is never read.
  if (created != 0) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.out_of_memory) return fail("failed to build the generated context: memory allocation failed");
  // An empty optional and a stored error get the same prefix; for example, an error "x" becomes
  // "failed to build the generated context: x".
  if (!job.context || !*job.context) {
    return fail("failed to build the generated context: ", job.context ? job.context->error() : "no result");
  }
  // Moves the context out of both the optional and the Result into the caller's Result.
  return std::move(**job.context);
}

platform::AppBuilder app_builder(const AppServices& services) {
  // This start's own arguments and working folder, shaped as a second start, go to the
  // single-instance service's acquire; their arguments go to the deep-link plugin.
  const platform::SecondStart own{services.host.args, services.cwd};
  platform::AppBuilder builder;
  // The order of these calls follows kPlugins. The shell plugin at index 4 has no initializer, and
  // the commands plugin comes after the seven named ones.
  builder.plugin(single_instance_plugin(services.single_instance, own))
      .plugin(deep_link_plugin(services.deep_links, own.args))
      .plugin(service_plugin(kPlugins[2], services.notifier))
      .plugin(updater_plugin(services))
      .plugin({std::string(kPlugins[4]), nullptr})
      .plugin(service_plugin(kPlugins[5], services.opener))
      .plugin(service_plugin(kPlugins[6], services.autostart))
      .plugin(commands::commands_plugin())
      .on_window_event(on_window_event)
      .setup([options = services.startup, dialogs = services.file_dialogs](platform::WindowHost& app) {
        // The file dialogs have no plugin of their own, so they are managed here, before setup()
        // runs the start-up steps.
        if (dialogs) app.manage(dialogs);
        return setup(app, options);
      });
  return builder;
}

Result<std::unique_ptr<platform::WindowHost>> build_app(const AppServices& services, platform::AppContext context) {
  // The builder is a temporary; build() consumes the context and receives the host services,
  // including the restart function and the arguments.
  auto app = app_builder(services).build(std::move(context), services.host);
  // A build error gets the prefix "error while building the application: " in front of its cause.
  if (!app) return fail("error while building the application: ", app.error());
  return app;
}

}  // namespace dikto::app
