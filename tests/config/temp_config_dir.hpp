/*
 * Points DIKTO_CONFIG_DIR at a "conf" folder inside a per-test temporary root for as long as the
 * object lives. It also gives tests helpers to write, read and age config.json, list backup files
 * and read permission bits. The constructor saves any earlier value before overwriting it. The
 * destructor puts that value back, or unsets the variable if there was none.
 */
#pragma once
// A fresh configuration folder for one test, named by DIKTO_CONFIG_DIR, with
// the variable restored and the folder removed afterwards.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace dikto::config::testing {

namespace fs = std::filesystem;

class TempConfigDir {
 public:
  TempConfigDir() : root_("dikto-cfg") {
    // Not created here: write_config creates it, so until then the folder may not exist.
    dir_ = root_.path() / "conf";
    // Copied into a string before setenv, which may overwrite the memory getenv returned.
    if (const char* old = std::getenv("DIKTO_CONFIG_DIR")) old_ = old;
    ::setenv("DIKTO_CONFIG_DIR", dir_.c_str(), 1);
  }
  ~TempConfigDir() {
    if (old_) {
      ::setenv("DIKTO_CONFIG_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("DIKTO_CONFIG_DIR");
    }
  }
  // Copies are refused, since each copy's destructor would restore the variable again.
  TempConfigDir(const TempConfigDir&) = delete;
  TempConfigDir& operator=(const TempConfigDir&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path config_path() const { return dir_ / "config.json"; }

  void write_config(std::string_view bytes) const {
    fs::create_directories(dir_);
    std::ofstream(config_path(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string read_config() const { return read(config_path()); }

  // Files of the folder whose names begin with "config-backup-", sorted.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code form gives an empty list instead of throwing when the folder does not exist
    // yet.
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      if (e.path().filename().string().starts_with("config-backup-")) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // Keeps only the permission bits, such as 0600, and gives 0 when stat fails.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  // Moves the file's modification time into the past so a rewrite shows.
  void age_config() const {
    fs::last_write_time(config_path(), fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  fs::file_time_type config_mtime() const { return fs::last_write_time(config_path()); }

 private:
  dikto::testing::TempDir root_;
  fs::path dir_;
  std::optional<std::string> old_;
};

}  // namespace dikto::config::testing
