/*
 * Cancelling sets the shared flag and takes the callback list under the mutex, then runs the
 * callbacks outside it. Ids start at 1, so the 0 returned for a callback run at once matches
 * nothing in remove_callback.
 */
#include "core/async/cancellation.hpp"

namespace dikto {

void CancellationToken::cancel() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> to_run;
  {
    std::lock_guard lock(state_->mu);
    // The exchange lets only the first cancel take and run the callbacks.
    if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    to_run.swap(state_->callbacks);
  }
  // Running outside the lock lets a callback call on_cancel or remove_callback without
  // deadlocking.
  for (auto& [id, cb] : to_run) cb();
}

std::uint64_t CancellationToken::on_cancel(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled.load(std::memory_order_acquire)) {
      auto id = state_->next_id++;
      state_->callbacks.emplace_back(id, std::move(callback));
      return id;
    }
  }
  callback();
  return 0;
}

void CancellationToken::remove_callback(std::uint64_t id) const {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->callbacks, [id](const auto& p) { return p.first == id; });
}

}  // namespace dikto
