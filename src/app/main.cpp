// dikto: the application's entry point.

#include <signal.h>

#include <cstdlib>

#include "core/log.hpp"
#include "core/version.hpp"

namespace {
constexpr std::string_view kTarget = "dikto_voice";
}

int main() {
  // Block the termination signals before any thread starts, so that every
  // thread inherits the mask and only the wait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  dikto::log::info(kTarget, "Dikto {} starting", dikto::APP_VERSION);

  int received = 0;
  sigwait(&stop_signals, &received);

  dikto::log::info(kTarget, "Received {}, shutting down", received == SIGINT ? "SIGINT" : "SIGTERM");
  dikto::log::flush();
  return EXIT_SUCCESS;
}
