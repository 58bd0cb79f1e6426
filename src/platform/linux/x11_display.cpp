#include "platform/linux/x11_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace dikto::platform::x11 {
namespace {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

void prepare_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(ignore_x_errors);
  });
}

}  // namespace

Display* open_display(const std::string& name) {
  prepare_xlib();
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str())) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
  }
  return nullptr;
}

TaskInbox::TaskInbox() {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = std::strerror(errno);
    fds_[0] = fds_[1] = -1;
  }
}

TaskInbox::~TaskInbox() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void TaskInbox::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  wake();
}

void TaskInbox::wake() {
  if (fds_[1] >= 0) [[maybe_unused]] auto n = write(fds_[1], "x", 1);
}

void TaskInbox::run() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t();
}

bool TaskInbox::wait(Display* display) {
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {fds_[0], POLLIN, 0}};
  if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
  if (fds[1].revents & POLLIN) {
    char buf[64];
    while (read(fds_[0], buf, sizeof buf) > 0) {
    }
  }
  return true;
}

}  // namespace dikto::platform::x11
