#pragma once
// Dialogs for tests: answer every request, save or open, with the scripted
// path, a cancel or a failure, and record the requests. Thread-safe.

#include <mutex>
#include <variant>
#include <vector>

#include "platform/file_dialogs.hpp"

namespace dikto::platform::sim {

class SimFileDialogs final : public FileDialogs {
 public:
  Result<std::optional<std::filesystem::path>> save_file(const SaveDialogRequest& request) override;
  Result<std::optional<std::filesystem::path>> open_file(const OpenDialogRequest& request) override;

  // The answer of every later dialog (a new script replaces the old one).
  void choose(std::filesystem::path path);
  void cancel();
  void fail_with(std::string error);

  std::vector<SaveDialogRequest> requests() const;
  std::vector<OpenDialogRequest> open_requests() const;

 private:
  mutable std::mutex mu_;
  // Cancelled until a script says otherwise.
  std::variant<std::monostate, std::filesystem::path, std::string> answer_;
  std::vector<SaveDialogRequest> requests_;
  std::vector<OpenDialogRequest> open_requests_;
  Result<std::optional<std::filesystem::path>> scripted_answer() const;
};

}  // namespace dikto::platform::sim
