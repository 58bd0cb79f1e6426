#pragma once
// Updates on Linux: no store manages the installation, and the installer
// writes the verified file beside the running program, reads it back, makes
// it executable (0755) and renames it over the program. The running process
// keeps its old image until it restarts.

#include <filesystem>

#include "platform/updater.hpp"

namespace dikto::platform::linux_backend {

class NoStore final : public StoreIdentity {
 public:
  std::optional<std::string> package_family_name() const override { return std::nullopt; }
};

class ExecutableInstaller final : public Installer {
 public:
  explicit ExecutableInstaller(std::filesystem::path executable) : executable_(std::move(executable)) {}
  Status install(std::string_view bytes) override;

 private:
  std::filesystem::path executable_;
};

}  // namespace dikto::platform::linux_backend
