/*
 * Reports changes to the X screen configuration through RandR, on a thread with its own
 * connection. start() opens the connection, selects RRScreenChangeNotify on the root window, makes
 * an eventfd used to stop the thread, and starts run() on the shared State. run() waits until no
 * further change has arrived for the quiet period, then calls changed once for the whole burst.
 * The destructor sets stopping, signals the eventfd and joins the thread before State closes the
 * connection and the eventfd.
 */
#include "platform/linux/x11_display_changes.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/linux/x11_display.hpp"

namespace dikto::platform::x11 {

struct DisplayChangeWatch::State {
  Display* display = nullptr;
  int event_base = 0;
  int stop_fd = -1;
  std::function<void()> changed;
  std::chrono::milliseconds quiet{};
  std::atomic<bool> stopping{false};
  std::thread thread;

  ~State() {
    if (display != nullptr) close_display(display);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Takes the queued events; true when one was a screen change.
  bool drain() {
    bool seen = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == event_base + RRScreenChangeNotify) {
        // Updates Xlib's cached screen size so later queries on this connection see the new
        // layout.
        XRRUpdateConfiguration(&event);
        seen = true;
      }
    }
    return seen;
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    // Each new change moves this time forward, so a burst is reported once. With quiet at 500 ms,
    // changes at 0 and 200 ms give a single call near 700 ms.
    std::optional<Clock::time_point> last_notice;  // of a change not reported yet
    while (!stopping) {
      if (drain()) last_notice = Clock::now();
      int timeout = -1;
      if (last_notice) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*last_notice + quiet - Clock::now());
        if (left.count() <= 0) {
          last_notice.reset();
          changed();
          // Loops back to drain events that may have arrived while changed() ran.
          continue;
        }
        timeout = static_cast<int>(left.count());
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_fd, POLLIN, 0}};
      // EINTR just repeats the loop; any other poll failure ends the thread.
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;  // the server went away
    }
  }
};

Result<std::unique_ptr<DisplayChangeWatch>> DisplayChangeWatch::start(const std::string& display_name,
                                                                       std::function<void()> changed,
                                                                       std::chrono::milliseconds quiet) {
  auto state = std::make_unique<State>();
  state->changed = std::move(changed);
  state->quiet = quiet;
  state->display = open_display(display_name);
  // Failing returns drop state, whose destructor closes a connection that was already opened.
  if (state->display == nullptr) return fail("No X display to watch for screen changes");
  int error_base = 0;
  if (!XRRQueryExtension(state->display, &state->event_base, &error_base)) {
    return fail("The X server has no RandR extension");
  }
  {
    ErrorTrap trap(state->display);
    XRRSelectInput(state->display, DefaultRootWindow(state->display), RRScreenChangeNotifyMask);
    if (auto checked = trap.check("Failed to watch the screens"); !checked) return fail(checked.error());
  }
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stop_fd < 0) return fail("Failed to watch the screens: ", std::strerror(errno));
  // The thread keeps a raw pointer; this is sound because the destructor joins it before state_ is
  // destroyed.
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<DisplayChangeWatch>(new DisplayChangeWatch(std::move(state)));
}

DisplayChangeWatch::DisplayChangeWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

DisplayChangeWatch::~DisplayChangeWatch() {
  state_->stopping = true;
  const std::uint64_t one = 1;
  (void)!::write(state_->stop_fd, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace dikto::platform::x11
