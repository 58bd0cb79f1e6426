#pragma once
// The save and open dialogs of the XDG desktop portal (org.freedesktop.portal.FileChooser
// on the session bus): the portal shows the desktop's own dialog, also to
// sandboxed programs, and answers on a request object with a Response signal.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialogs.hpp"

namespace dikto::platform::linux_backend {

class PortalFileDialogs final : public FileDialogs {
 public:
  // The session bus of the environment, or the bus at `bus_address`.
  explicit PortalFileDialogs(std::optional<std::string> bus_address = std::nullopt);
  Result<std::optional<std::filesystem::path>> save_file(const SaveDialogRequest& request) override;
  Result<std::optional<std::filesystem::path>> open_file(const OpenDialogRequest& request) override;

 private:
  std::optional<std::string> bus_address_;
};

// The path of a file chooser's answer: only response 0 (chosen) with exactly
// one "file://" URI of an absolute local path, percent-decoded, gives one.
std::optional<std::filesystem::path> path_of_portal_answer(std::uint32_t response,
                                                           const std::vector<std::string>& uris);

}  // namespace dikto::platform::linux_backend
