#pragma once
// A Notifier that records every notification and the thread that showed it,
// for tests. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifier.hpp"

namespace dikto::platform {

struct ShownNotification {
  std::string title;
  std::string body;
  std::thread::id thread;
};

class SimNotifier final : public Notifier {
 public:
  Status show(std::string_view title, std::string_view body) override;

  std::vector<ShownNotification> shown() const;
  // Every later show fails with this text (nothing is recorded); nullopt ends it.
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mu_;
  std::vector<ShownNotification> shown_;
  std::optional<std::string> failure_;
};

}  // namespace dikto::platform
