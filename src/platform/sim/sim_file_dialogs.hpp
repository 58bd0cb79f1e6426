#pragma once
// A save dialog for tests: answers every request with the scripted path,
// a cancel or a failure, and records the requests. Thread-safe.

#include <mutex>
#include <variant>
#include <vector>

#include "platform/file_dialogs.hpp"

namespace dikto::platform::sim {

class SimFileDialogs final : public FileDialogs {
 public:
  Result<std::optional<std::filesystem::path>> save_file(const SaveDialogRequest& request) override;

  // The answer of every later dialog (a new script replaces the old one).
  void choose(std::filesystem::path path);
  void cancel();
  void fail_with(std::string error);

  std::vector<SaveDialogRequest> requests() const;

 private:
  mutable std::mutex mu_;
  // Cancelled until a script says otherwise.
  std::variant<std::monostate, std::filesystem::path, std::string> answer_;
  std::vector<SaveDialogRequest> requests_;
};

}  // namespace dikto::platform::sim
