#pragma once
// The focus preparation before a delivery: bringing the dictation's target
// window back to the front. It sleeps and waits on the desktop, so it runs on
// the runtime's pool for blocking work while the processing task awaits it.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/async/runtime.hpp"
#include "core/result.hpp"

namespace dikto::processing {

// The text-delivery side of the preparation.
class FocusPreparer {
 public:
  virtual ~FocusPreparer() = default;
  // Blocking. `target_window` is the window saved when the dictation started
  // (a platform window handle); `restore_focus` the `return_to_origin`
  // setting. An error is the reason the delivery is blocked.
  virtual Status prepare_injection_target(std::optional<std::uint64_t> target_window, bool restore_focus) = 0;
};

// Runs the preparation on the blocking pool once awaited. Its own error comes
// back unchanged; a preparation that threw or that the runtime refused gives
// "Focus preparation task failed: " and the runtime's reason.
boost::asio::awaitable<Status> spawn_focus_preparation(async::Runtime& runtime, FocusPreparer& focus,
                                                       std::optional<std::uint64_t> target_window,
                                                       bool restore_focus);

}  // namespace dikto::processing
