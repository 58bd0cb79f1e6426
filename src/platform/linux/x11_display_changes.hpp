#pragma once
// The X server's news of screen changes (RandR screen-change notices), for a
// window that has no Win32 handle to receive WM_DISPLAYCHANGE.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace dikto::platform::x11 {

class DisplayChangeWatch {
 public:
  // Opens a connection of its own to `display_name` (empty: $DISPLAY) and
  // calls `changed` on its own thread once per change of the screens: the
  // server sends several notices for one change (an output switched off,
  // the screen resized), so notices less than `quiet` apart count as one.
  // Error: why the screens cannot be watched.
  static Result<std::unique_ptr<DisplayChangeWatch>> start(const std::string& display_name,
                                                          std::function<void()> changed,
                                                          std::chrono::milliseconds quiet);
  // Stops the thread and closes the connection.
  ~DisplayChangeWatch();
  DisplayChangeWatch(const DisplayChangeWatch&) = delete;
  DisplayChangeWatch& operator=(const DisplayChangeWatch&) = delete;

  struct State;

 private:
  explicit DisplayChangeWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dikto::platform::x11
