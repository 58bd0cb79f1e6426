#pragma once
// A place in the application state for the service of an optional or later
// subsystem: code calls it through the slot, and the call is skipped while no
// service is installed. app/ installs the real service, tests a fake.
//
//   if (auto overlay = state.overlay.get()) (void)overlay->show_overlay_inner(false);

#include <memory>
#include <mutex>

namespace dikto::state {

template <class T>
class ServiceSlot {
 public:
  // Replaces the installed service (null removes it).
  void install(std::shared_ptr<T> service) {
    std::lock_guard lock(mu_);
    service_ = std::move(service);
  }
  // The installed service, or null.
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    return service_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> service_;
};

}  // namespace dikto::state
