/*
 * Records each shown notification with the calling thread's id, so tests can check which thread
 * showed it. While a failure is scripted, show returns that failure and records nothing.
 */
#include "platform/sim/sim_notifier.hpp"

namespace dikto::platform {

Status SimNotifier::show(std::string_view title, std::string_view body) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(*failure_);
  shown_.push_back({std::string(title), std::string(body), std::this_thread::get_id()});
  return ok();
}

std::vector<ShownNotification> SimNotifier::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

void SimNotifier::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

}  // namespace dikto::platform
