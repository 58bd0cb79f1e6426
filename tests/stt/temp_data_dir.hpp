#pragma once
// A fresh per-user data folder for one test: XDG_DATA_HOME points into a new
// temporary folder, restored and removed afterwards. Helpers install fake
// local models and engine runtimes into it.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "stt/models.hpp"
#include "stt/sidecars.hpp"

namespace dikto::stt::testing {

namespace fs = std::filesystem;

class TempDataDir {
 public:
  TempDataDir() {
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() / ("dikto-data-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~TempDataDir() {
    if (old_) {
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const fs::path& root() const { return root_; }

  // Puts the model where an install leaves it (an empty folder for an archive
  // model, a one-byte file otherwise).
  static void install_model(std::string_view id) {
    const models::LocalModelInfo* info = models::find_local_model(id);
    const fs::path path = *models::model_path(id, *info);
    if (info->file_name.ends_with(".tar.bz2")) {
      fs::create_directories(path);
    } else {
      std::ofstream(path) << "x";
    }
  }

  // Puts an empty server program of the model's engine in place.
  static void install_runtime_for(std::string_view model_id) {
    const fs::path binary = *sidecars::sidecar_binary_path(*sidecars::engine_for_model(model_id));
    fs::create_directories(binary.parent_path());
    std::ofstream(binary) << "";
  }

 private:
  fs::path root_;
  std::optional<std::string> old_;
};

}  // namespace dikto::stt::testing
