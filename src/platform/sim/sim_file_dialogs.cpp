/*
 * Answers save and open dialogs from one shared script. Each call logs its request in its own
 * list, then returns what answer_ currently holds through scripted_answer. The script stays until
 * it is replaced, so one choose answers every later dialog.
 */
#include "platform/sim/sim_file_dialogs.hpp"

namespace dikto::platform::sim {

// The variant's alternative picks the result: a path means a file was chosen, a string becomes a
// failure, and monostate means a cancel, reported as success with no path. Callers hold mu_.
Result<std::optional<std::filesystem::path>> SimFileDialogs::scripted_answer() const {
  if (const auto* path = std::get_if<std::filesystem::path>(&answer_)) return *path;
  if (const auto* error = std::get_if<std::string>(&answer_)) return fail(*error);
  return std::nullopt;
}

Result<std::optional<std::filesystem::path>> SimFileDialogs::save_file(const SaveDialogRequest& request) {
  std::lock_guard lock(mu_);
  requests_.push_back(request);
  return scripted_answer();
}

Result<std::optional<std::filesystem::path>> SimFileDialogs::open_file(const OpenDialogRequest& request) {
  std::lock_guard lock(mu_);
  open_requests_.push_back(request);
  return scripted_answer();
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

std::vector<OpenDialogRequest> SimFileDialogs::open_requests() const {
  std::lock_guard lock(mu_);
  return open_requests_;
}

}  // namespace dikto::platform::sim
