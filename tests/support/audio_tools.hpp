#pragma once
// Header-only helpers for tests that make audio with the system's tools
// (espeak-ng, sox) or run a sound server: temporary folders and programs run
// from an argument vector.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace dikto::test_audio {

using dikto::testing::TempDir;

// Starts a program (looked up on PATH) with its output sent to `log` (or
// discarded); returns its pid, or -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& log = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Runs a program to its end with its output appended to `log`; its exit
// status, or -1 when it could not run.
inline int run_to_log(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = spawn(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end; its exit status, or -1 when it could not run.
inline int run(const std::vector<std::string>& argv) { return run_to_log(argv, "/dev/null"); }

inline bool have_program(const std::string& name) { return run({"sh", "-c", "command -v \"$0\"", name}) == 0; }

// A spoken English sentence (espeak-ng: 22050 Hz, mono, 16-bit), in a voice
// at a speed in words per minute.
inline bool speak_to_wav(const std::string& text, const std::filesystem::path& wav, const std::string& voice = "en",
                         int words_per_minute = 175) {
  return run({"espeak-ng", "-v", voice, "-s", std::to_string(words_per_minute), "-w", wav.string(), text}) == 0 &&
         std::filesystem::exists(wav);
}

}  // namespace dikto::test_audio
