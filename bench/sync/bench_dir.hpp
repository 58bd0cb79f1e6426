#pragma once
// A temporary folder for a benchmark's data.db, removed afterwards; under
// DIKTO_BENCH_DIR when it is set (/dev/shm measures without the disk's
// flushes), else the temporary folder.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dikto::bench {

struct BenchDir {
  std::filesystem::path path;
  BenchDir() {
    const char* root = std::getenv("DIKTO_BENCH_DIR");
    std::string tmpl = ((root ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
                        "dikto-sync-bench-XXXXXX")
                           .string();
    path = ::mkdtemp(tmpl.data());
  }
  ~BenchDir() { std::filesystem::remove_all(path); }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
};

}  // namespace dikto::bench
