#include "platform/sim/sim_file_dialogs.hpp"

namespace dikto::platform::sim {

Result<std::optional<std::filesystem::path>> SimFileDialogs::save_file(const SaveDialogRequest& request) {
  std::lock_guard lock(mu_);
  requests_.push_back(request);
  if (const auto* path = std::get_if<std::filesystem::path>(&answer_)) return *path;
  if (const auto* error = std::get_if<std::string>(&answer_)) return fail(*error);
  return std::nullopt;
}

void SimFileDialogs::choose(std::filesystem::path path) {
  std::lock_guard lock(mu_);
  answer_ = std::move(path);
}

void SimFileDialogs::cancel() {
  std::lock_guard lock(mu_);
  answer_ = std::monostate{};
}

void SimFileDialogs::fail_with(std::string error) {
  std::lock_guard lock(mu_);
  answer_ = std::move(error);
}

std::vector<SaveDialogRequest> SimFileDialogs::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace dikto::platform::sim
