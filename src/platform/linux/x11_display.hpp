#pragma once
// Connections to the X server, shared by the X11 backends: opening and closing
// them, trapping the protocol errors of one call, and the task inbox of a
// thread that waits on its connection.

#include "core/result.hpp"

#include <X11/Xlib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dikto::platform::x11 {

// Opens a connection (name empty: $DISPLAY), with a few short retries as a
// busy server may refuse one now and then; nullptr when there is no server,
// at once when no display is named at all.
// Xlib is made thread-aware before its first use (each backend has its own
// connection, used from its own threads). The protocol errors of our
// connections go to the ErrorTrap of the call in progress, and are logged
// when no call is in progress; other connections' errors go to the handler
// installed before ours.
Display* open_display(const std::string& name);
// Closes a connection opened by open_display.
void close_display(Display* display);

// Catches the X errors of the requests made on one connection while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request made so far; returns
  // the first error it reported for them.
  std::optional<XErrorEvent> sync();
  // The same as a result: the error as "<what>: <X's text> (request <major>.<minor>)".
  Result<void> check(std::string_view what);
  static std::string describe(Display* display, const XErrorEvent& error, std::string_view what);

 private:
  Display* display_;
  std::optional<XErrorEvent> error_;
};

// Work posted to a thread that waits on its X connection: a queue, and a pipe
// that wakes the thread's wait.
class TaskInbox {
 public:
  TaskInbox();
  ~TaskInbox();
  TaskInbox(const TaskInbox&) = delete;
  TaskInbox& operator=(const TaskInbox&) = delete;

  // False when the pipe could not be made; error() says why.
  bool ok() const { return fds_[0] >= 0; }
  const std::string& error() const { return error_; }

  // Thread-safe: queues the task and wakes the waiting thread.
  void post(std::function<void()> task);
  void wake();
  // Runs the tasks queued so far, in order.
  void run();
  // Blocks until the connection has input or a wake-up came; false when the
  // wait itself failed.
  bool wait(Display* display);

 private:
  int fds_[2] = {-1, -1};
  std::string error_;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace dikto::platform::x11
