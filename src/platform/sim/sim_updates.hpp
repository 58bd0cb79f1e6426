#pragma once
// The store identity and installer of tests: a scripted store package and an
// installer that keeps what it was given (or fails as scripted).

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater.hpp"

namespace dikto::platform {

class SimStoreIdentity final : public StoreIdentity {
 public:
  explicit SimStoreIdentity(std::optional<std::string> package = std::nullopt);
  std::optional<std::string> package_family_name() const override;
  void set_package(std::optional<std::string> package);

 private:
  mutable std::mutex mu_;
  std::optional<std::string> package_;
};

class SimInstaller final : public Installer {
 public:
  Status install(std::string_view bytes) override;
  std::vector<std::string> installed() const;
  // Every later install fails with this text; nullopt ends it.
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> installed_;
  std::optional<std::string> failure_;
};

}  // namespace dikto::platform
