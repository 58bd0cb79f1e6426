#pragma once
// Starting the built `dikto` as a second start: its own configuration folder,
// home and single-instance folder under `root` (root/run, root/cfg), the rest
// of this process's environment, and no leak report from the sanitizer.

#include <spawn.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace dikto::app::testing {

inline std::vector<std::string> second_start_env(const std::filesystem::path& root) {
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (root / "run").string(),
                                  "DIKTO_CONFIG_DIR=" + (root / "cfg").string(), "HOME=" + root.string(),
                                  "ASAN_OPTIONS=detect_leaks=0"};
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    if (!var.starts_with("XDG_RUNTIME_DIR=") && !var.starts_with("DIKTO_CONFIG_DIR=") && !var.starts_with("HOME=") &&
        !var.starts_with("ASAN_OPTIONS=")) {
      env.emplace_back(var);
    }
  }
  return env;
}

// Spawns the program with these arguments (program path first); the process
// id, or -1.
inline pid_t spawn_second_start(const std::filesystem::path& root, const std::vector<std::string>& argv) {
  const std::vector<std::string> env = second_start_env(root);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data()) == 0 ? pid : -1;
}

}  // namespace dikto::app::testing
