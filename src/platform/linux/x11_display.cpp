#include "platform/linux/x11_display.hpp"

#include <chrono>
#include <mutex>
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

}  // namespace dikto::platform::x11
