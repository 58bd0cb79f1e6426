#pragma once
// logind's news, on the system bus, of the machine resuming from sleep and of
// this session being unlocked: what a window without a Win32 handle hears in
// place of WM_POWERBROADCAST and WM_WTSSESSION_CHANGE.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform::linux_backend {

class LogindChanges {
 public:
  struct Callbacks {
    std::function<void()> resumed;   // PrepareForSleep(false)
    std::function<void()> unlocked;  // Unlock of this session
  };

  // Connects to the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard
  // socket) and listens to logind only (the signals' sender must own
  // org.freedesktop.login1); the callbacks run on the watch's own thread.
  // Without a session of this process (logind's "auto" session), only the
  // resume is watched and `problems` says why. Error: the bus cannot be
  // reached or the resume cannot be watched.
  static Result<std::unique_ptr<LogindChanges>> start(Callbacks callbacks, std::vector<std::string>& problems);
  // Stops the thread and closes the connection.
  ~LogindChanges();
  LogindChanges(const LogindChanges&) = delete;
  LogindChanges& operator=(const LogindChanges&) = delete;

  struct State;

 private:
  explicit LogindChanges(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dikto::platform::linux_backend
