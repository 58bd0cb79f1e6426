/*
 * Implements the test store identity and installer; every method takes the object's mutex, so a
 * test can change the package or script a failure while the code under test reads or installs on
 * another thread.
 */
#include "platform/sim/sim_updates.hpp"

namespace dikto::platform {

SimStoreIdentity::SimStoreIdentity(std::optional<std::string> package) : package_(std::move(package)) {}

std::optional<std::string> SimStoreIdentity::package_family_name() const {
  std::lock_guard lock(mu_);
  return package_;
}

void SimStoreIdentity::set_package(std::optional<std::string> package) {
  std::lock_guard lock(mu_);
  package_ = std::move(package);
}

Status SimInstaller::install(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // A scripted failure refuses the install without recording the bytes.
  if (failure_) return fail(*failure_);
  installed_.emplace_back(bytes);
  return ok();
}

std::vector<std::string> SimInstaller::installed() const {
  std::lock_guard lock(mu_);
  return installed_;
}

void SimInstaller::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

}  // namespace dikto::platform
