// dikto: the application's entry point.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "account/beta_telemetry.hpp"
#include "app/linux_services.hpp"
#include "app/run.hpp"
#include "app/window_events.hpp"
#include "config/paths.hpp"
#include "core/env.hpp"
#include "core/http/endpoints.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "diagnostics/app_log.hpp"

namespace {

namespace app_log = dikto::diagnostics::app_log;
using dikto::app::fatal;

}  // namespace

int main(int argc, char** argv) {
  // Block the termination signals before any thread starts, so that every
  // thread inherits the mask and only the waiter below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto config_dir = dikto::config::config_dir();
  const std::optional<std::filesystem::path> log_dir =
      config_dir ? std::optional<std::filesystem::path>(*config_dir) : std::nullopt;
  auto logger_options = app_log::default_logger_options(log_dir);
  // Pre-release builds keep their warnings and errors for the beta telemetry.
  logger_options.beta_lines = dikto::account::beta_telemetry::capture_line;
  auto logger = app_log::init_logging({false, app_log::LogLevel::Info, 2000, false}, log_dir,
                                      std::move(logger_options));
  dikto::log::info(dikto::app::kTarget, "Dikto {} starting", dikto::APP_VERSION);
  // Local stand-ins for provider services (development and test runs).
  if (auto entries = dikto::env::read("DIKTO_ENDPOINTS")) {
    if (auto overridden = dikto::http::override_endpoints(*entries); !overridden) {
      dikto::log::warn(dikto::app::kTarget, "DIKTO_ENDPOINTS ignored: {}", overridden.error());
    } else {
      dikto::log::info(dikto::app::kTarget, "Provider endpoints from DIKTO_ENDPOINTS: {}", *entries);
    }
  }

  // The application's context, on its own thread with a large stack.
  auto context = dikto::app::build_app_context_on_large_stack();
  if (!context) return fatal(context.error());
  const auto services = dikto::app::linux_services(*context, std::vector<std::string>(argv, argv + argc),
                                                   std::move(config_dir), std::move(logger));
  auto app = dikto::app::build_app(services, std::move(*context));
  if (!app) return fatal(app.error());

  std::atomic<bool> ended{false};
  std::thread waiter([&app, &ended, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    if (ended.load()) return;
    dikto::log::info(dikto::app::kTarget, "Received {}, shutting down", received == SIGINT ? "SIGINT" : "SIGTERM");
    (*app)->request_exit(0);
  });
  auto code = (*app)->run();
  ended = true;
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  app->reset();
  dikto::log::flush();
  if (!code) return fatal(code.error());
  return *code;
}
