#pragma once
// A fresh per-user local data folder for one test ("dikto" in a new temporary
// folder), removed afterwards. Helpers install fake local models and engine
// runtimes into it.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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
  }
  ~TempDataDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const fs::path& root() const { return root_; }
  // The local data folder.
  fs::path dir() const { return root_ / "dikto"; }

  // Puts the model where an install leaves it (an empty folder for an archive
  // model, a one-byte file otherwise).
  void install_model(std::string_view id) const {
    const models::LocalModelInfo* info = models::find_local_model(id);
    const fs::path path = *models::model_path(dir(), id, *info);
    if (info->file_name.ends_with(".tar.bz2")) {
      fs::create_directories(path);
    } else {
      std::ofstream(path) << "x";
    }
  }

  // Puts an empty server program of the model's engine in place.
  void install_runtime_for(std::string_view model_id) const {
    const fs::path binary = *sidecars::sidecar_binary_path(dir(), *sidecars::engine_for_model(model_id));
    fs::create_directories(binary.parent_path());
    std::ofstream(binary) << "";
  }

 private:
  fs::path root_;
};

}  // namespace dikto::stt::testing
