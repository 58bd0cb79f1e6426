#pragma once
// The Linux desktop's display, sleep and session changes for the overlay,
// in the shape of the Win32 messages the overlay handles: a RandR screen
// change is WM_DISPLAYCHANGE, logind's resume (PrepareForSleep false) is
// WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC, the session's Unlock is
// WM_WTSSESSION_CHANGE with WTS_SESSION_UNLOCK.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/overlay_native.hpp"

namespace dikto::platform::x11 {
class DisplayChangeWatch;
}

namespace dikto::platform::linux_backend {

class LogindChanges;

class LinuxDesktopChanges final : public DesktopChanges {
 public:
  // `display_name`: the X display to watch (empty: $DISPLAY).
  explicit LinuxDesktopChanges(std::string display_name = {},
                               std::chrono::milliseconds display_quiet = std::chrono::milliseconds(250));
  ~LinuxDesktopChanges() override;

  // Watches both sources; a second call replaces the first.
  std::vector<std::string> attach(MessageHandler handler) override;

 private:
  std::string display_name_;
  std::chrono::milliseconds display_quiet_;
  std::mutex mu_;
  std::unique_ptr<x11::DisplayChangeWatch> display_;
  std::unique_ptr<LogindChanges> logind_;
};

}  // namespace dikto::platform::linux_backend
