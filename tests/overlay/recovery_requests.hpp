#pragma once
// An overlay service that records the recovery runs asked of it, as
// "<trigger> <delay_ms>", and a wait for a condition another thread makes true.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "state/quiet_overlay.hpp"

namespace dikto::overlay::testing {

class RecoveryRequests final : public state::testing::QuietOverlay {
 public:
  void schedule_recovery(std::string trigger, std::uint64_t delay_ms) override {
    std::lock_guard lock(mu_);
    requests_.push_back(trigger + " " + std::to_string(delay_ms));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The requests since the last take.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(requests_, {});
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace dikto::overlay::testing
