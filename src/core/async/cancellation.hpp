#pragma once
// A cancellation token. Clones share one state: cancelling any clone cancels
// them all, once; later cancels do nothing. Inside a task, await it with
// async::wait_cancelled (cancel_signal.hpp) or race a stage against it with
// async::unless_cancelled (race.hpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dikto {

class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  // Cancels every clone. Callbacks registered before run once, on this thread.
  void cancel() const;
  bool is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

  // Registers a callback that runs when the token is cancelled (at once, on
  // this thread, when it already is). Returns an id for remove_callback.
  std::uint64_t on_cancel(std::function<void()> callback) const;
  void remove_callback(std::uint64_t id) const;

  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mu;
    std::uint64_t next_id = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace dikto
