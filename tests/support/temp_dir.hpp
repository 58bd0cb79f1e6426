#pragma once
// A fresh folder of its own for one test (made with mkdtemp, so two tests
// never share one), removed with everything in it afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace dikto::testing {

class TempDir {
 public:
  // "<base>/<prefix>-XXXXXX"; the path stays empty when it cannot be made.
  explicit TempDir(std::string_view prefix = "dikto",
                   const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace dikto::testing
