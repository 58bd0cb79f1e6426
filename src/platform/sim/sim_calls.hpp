#pragma once
// A page's calls through the command bridge, for tests: each call records its
// answers, the thread that gave them and any fault of the program (a second
// answer, or none at all). Thread-safe.
//
//   auto call = sim::call(*bridge, {"get_platform"});
//   app->run_pending();                         // the event loop dispatches it
//   std::optional<InvokeResponse> answer = call->wait();

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_bridge.hpp"

namespace dikto::platform::sim {

class SimCall {
 public:
  // The answer, waiting up to `timeout` for it; none when none came.
  std::optional<InvokeResponse> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::optional<InvokeResponse> answer() const;
  // Faults reported for this call (a later answer, or a release without one).
  std::vector<std::string> faults() const;
  std::thread::id answered_on() const;
  // Whether the answer came from a worker of the asynchronous runtime.
  bool answered_on_runtime_worker() const;

 private:
  friend std::shared_ptr<SimCall> call(CommandBridge& bridge, InvokeMessage message);
  void deliver(InvokeResponse response);
  void fault(std::string_view problem);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<InvokeResponse> answer_;
  std::vector<std::string> faults_;
  std::thread::id answered_on_;
  bool on_worker_ = false;
};

std::shared_ptr<SimCall> call(CommandBridge& bridge, InvokeMessage message);

}  // namespace dikto::platform::sim
