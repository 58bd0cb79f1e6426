#pragma once
// Connections to the X server, shared by the X11 backends.

#include <X11/Xlib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace dikto::platform::x11 {

// Opens a connection (name empty: $DISPLAY), with a few short retries as a
// busy server may refuse one now and then; nullptr when there is no server.
// Xlib is made thread-aware before its first use (each backend has its own
// connection, used from its own threads) and protocol errors are ignored:
// every call checks its own result.
Display* open_display(const std::string& name);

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
