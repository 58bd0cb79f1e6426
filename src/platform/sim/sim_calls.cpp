/*
 * Records what a command bridge does with one call so a test can inspect it. call() registers two
 * callbacks that forward to the record's deliver and fault. wait() blocks on the condition
 * variable until deliver stores an answer.
 */
#include "platform/sim/sim_calls.hpp"

#include "core/async/runtime.hpp"

namespace dikto::platform::sim {

std::optional<InvokeResponse> SimCall::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Returns whatever is stored once the wait ends, so a timeout simply yields none.
  cv_.wait_for(lock, timeout, [this] { return answer_.has_value(); });
  return answer_;
}

std::optional<InvokeResponse> SimCall::answer() const {
  std::lock_guard lock(mu_);
  return answer_;
}

std::vector<std::string> SimCall::faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

std::thread::id SimCall::answered_on() const {
  std::lock_guard lock(mu_);
  return answered_on_;
}

bool SimCall::answered_on_runtime_worker() const {
  std::lock_guard lock(mu_);
  return on_worker_;
}

void SimCall::deliver(InvokeResponse response) {
  {
    std::lock_guard lock(mu_);
    answer_ = std::move(response);
    answered_on_ = std::this_thread::get_id();
    // True only when deliver runs on a thread of the asynchronous runtime.
    on_worker_ = async::Runtime::current() != nullptr;
  }
  cv_.notify_all();
}

void SimCall::fault(std::string_view problem) {
  std::lock_guard lock(mu_);
  faults_.emplace_back(problem);
}

std::shared_ptr<SimCall> call(CommandBridge& bridge, InvokeMessage message) {
  auto record = std::make_shared<SimCall>();
  bridge.invoke(std::move(message), {[record](InvokeResponse response) { record->deliver(std::move(response)); },
                                     [record](std::string_view problem) { record->fault(problem); }});
  return record;
}

}  // namespace dikto::platform::sim
