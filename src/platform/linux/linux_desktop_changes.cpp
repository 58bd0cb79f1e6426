/*
 * Turns X screen changes and logind news into the Win32 messages the overlay's handler takes.
 * attach starts both watches under the lock, each holding its own copy of the handler. A source
 * that fails to start adds its reason to the returned list instead of failing the call, so the
 * other source still works.
 */
#include "platform/linux/linux_desktop_changes.hpp"

#include "platform/linux/logind_changes.hpp"
#include "platform/linux/x11_display_changes.hpp"

namespace dikto::platform::linux_backend {

LinuxDesktopChanges::LinuxDesktopChanges(std::string display_name, std::chrono::milliseconds display_quiet)
    : display_name_(std::move(display_name)), display_quiet_(display_quiet) {}

LinuxDesktopChanges::~LinuxDesktopChanges() = default;

std::vector<std::string> LinuxDesktopChanges::attach(MessageHandler handler) {
  std::lock_guard lock(mu_);
  // The old watches are dropped first, so after a second attach no source still calls the earlier
  // handler.
  display_.reset();
  logind_.reset();
  std::vector<std::string> problems;
  auto display = x11::DisplayChangeWatch::start(
      display_name_, [handler] { (void)handler(win32::WM_DISPLAYCHANGE, 0); }, display_quiet_);
  if (display) {
    display_ = std::move(*display);
  } else {
    problems.push_back(display.error());
  }
  // Each callback fixes its own message and parameter, and the handler's return value is thrown
  // away.
  LogindChanges::Callbacks callbacks{
      .resumed = [handler] { (void)handler(win32::WM_POWERBROADCAST, win32::PBT_APMRESUMEAUTOMATIC); },
      .unlocked = [handler] { (void)handler(win32::WM_WTSSESSION_CHANGE, win32::WTS_SESSION_UNLOCK); },
  };
  auto logind = LogindChanges::start(std::move(callbacks), problems);
  if (logind) {
    logind_ = std::move(*logind);
  } else {
    problems.push_back(logind.error());
  }
  return problems;
}

}  // namespace dikto::platform::linux_backend
