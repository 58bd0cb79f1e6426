#include "platform/linux/x11_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"

namespace dikto::platform::x11 {
namespace {

constexpr std::string_view kX11Target = "dikto_voice::platform::x11";

// Xlib reports protocol errors through one handler for the whole process.
// Ours keeps the errors of our connections for the call in progress on that
// connection (each connection is used by one thread at a time), and hands
// every other connection's error to the handler installed before it.
struct ErrorTraps {
  std::mutex mu;
  std::multiset<Display*> ours;  // an address may be reused before the old one is erased
  std::map<Display*, std::optional<XErrorEvent>*> active;  // the trap of the call in progress
  XErrorHandler previous = nullptr;
};

ErrorTraps& error_traps() {
  static ErrorTraps traps;
  return traps;
}

int on_x_error(Display* d, XErrorEvent* e) {
  XErrorHandler previous = nullptr;
  {
    ErrorTraps& t = error_traps();
    std::lock_guard lock(t.mu);
    if (auto it = t.active.find(d); it != t.active.end()) {
      if (!*it->second) *it->second = *e;  // the first error is the call's
      return 0;
    }
    if (t.ours.contains(d)) {
      log::warn(kX11Target, "X error {} outside a call (request {}.{})", static_cast<int>(e->error_code),
                static_cast<int>(e->request_code), static_cast<int>(e->minor_code));
      return 0;
    }
    previous = t.previous;
  }
  return previous ? previous(d, e) : 0;
}

void prepare_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    std::lock_guard lock(error_traps().mu);
    error_traps().previous = previous;
  });
}

}  // namespace

Display* open_display(const std::string& name) {
  // Without a display named here or in $DISPLAY there is nothing to connect
  // to, and no retry would change that.
  const char* named = name.empty() ? std::getenv("DISPLAY") : name.c_str();
  if (named == nullptr || *named == '\0') return nullptr;
  prepare_xlib();
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Display* d = XOpenDisplay(named)) {
      std::lock_guard lock(error_traps().mu);
      error_traps().ours.insert(d);
      return d;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
  }
  return nullptr;
}

void close_display(Display* d) {
  XCloseDisplay(d);
  std::lock_guard lock(error_traps().mu);
  auto& ours = error_traps().ours;
  if (auto it = ours.find(d); it != ours.end()) ours.erase(it);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  std::lock_guard lock(error_traps().mu);
  error_traps().active[display_] = &error_;
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard lock(error_traps().mu);
  error_traps().active.erase(display_);
}

std::optional<XErrorEvent> ErrorTrap::sync() {
  XSync(display_, False);
  std::lock_guard lock(error_traps().mu);
  return error_;
}

Result<void> ErrorTrap::check(std::string_view what) {
  const auto error = sync();
  if (!error) return ok();
  return fail(describe(display_, *error, what));
}

std::string ErrorTrap::describe(Display* d, const XErrorEvent& e, std::string_view what) {
  char text[256] = {};
  XGetErrorText(d, e.error_code, text, sizeof text);
  return fmt::format("{}: {} (request {}.{})", what, text, static_cast<int>(e.request_code),
                     static_cast<int>(e.minor_code));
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
