#pragma once
// Desktop notifications (toasts). The notification service returns its own
// error text on failure, for example "Notifications not authorized"; callers
// may tell such failures apart by that text.
// Backends: platform/sim (records notifications, scripted failures).

#include <string_view>

#include "core/result.hpp"

namespace dikto::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification; blocks until the service has taken it.
  virtual Status show(std::string_view title, std::string_view body) = 0;
};

}  // namespace dikto::platform
