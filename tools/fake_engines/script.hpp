#pragma once
// What the two fake engine servers share: the script they follow, read from
// their environment, and the record they leave of how they were started and
// what they heard.
//
//   FAKE_ENGINE_RECORD         a folder: start.json (argv, working folder, open
//                              descriptors, where stdout and stderr go) and one
//                              audio-<n>.bin (WebSocket payload, with
//                              messages-<n>.json, the sizes of its messages) or
//                              audio-<n>.wav (HTTP upload) per request
//   FAKE_ENGINE_LISTEN_AFTER_MS  wait this long before listening
//   FAKE_ENGINE_EXIT_CODE      exit with this code, FAKE_ENGINE_EXIT_AFTER_MS
//                              (default 0) after the start
//   FAKE_ENGINE_HOLD_MS        wait this long before each reply
//   FAKE_ENGINE_TEXT           the transcript of every reply (default "hello")
//   FAKE_ENGINE_STATUS         the HTTP status of every reply (whisper only)
//
// Both refuse to start (exit code 2, a line on stderr) when a file their
// arguments name is missing.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace dikto::fake_engine {

inline std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

inline long env_number(const char* name, long fallback) {
  const auto value = env(name);
  return value ? std::strtol(value->c_str(), nullptr, 10) : fallback;
}

inline std::string reply_text() { return env("FAKE_ENGINE_TEXT").value_or("hello"); }

inline void hold_before_reply() {
  std::this_thread::sleep_for(std::chrono::milliseconds(env_number("FAKE_ENGINE_HOLD_MS", 0)));
}

inline std::string link_target(const std::string& path) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// Writes start.json, then follows the exit and listen parts of the script.
inline void start(int argc, char** argv) {
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  if (const auto folder = env("FAKE_ENGINE_RECORD")) {
    nlohmann::json record;
    record["argv"] = std::vector<std::string>(argv + 1, argv + argc);
    record["cwd"] = std::filesystem::current_path().string();
    record["fds"] = fds;
    record["stdout"] = link_target("/proc/self/fd/1");
    record["stderr"] = link_target("/proc/self/fd/2");
    record["pid"] = ::getpid();
    std::ofstream(std::filesystem::path(*folder) / "start.json") << record.dump();
  }
  if (const auto code = env("FAKE_ENGINE_EXIT_CODE")) {
    const long after = env_number("FAKE_ENGINE_EXIT_AFTER_MS", 0);
    const int status = std::atoi(code->c_str());
    std::thread([after, status] {
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      std::_Exit(status);
    }).detach();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(env_number("FAKE_ENGINE_LISTEN_AFTER_MS", 0)));
}

// Saves the bytes of request `n` as audio-<n>.<extension>.
inline void record_audio(int n, const std::string& extension, const std::string& bytes) {
  if (const auto folder = env("FAKE_ENGINE_RECORD")) {
    std::ofstream(std::filesystem::path(*folder) / ("audio-" + std::to_string(n) + "." + extension),
                  std::ios::binary)
        << bytes;
  }
}

inline void record_json(const std::string& name, const nlohmann::json& value) {
  if (const auto folder = env("FAKE_ENGINE_RECORD")) {
    std::ofstream(std::filesystem::path(*folder) / name) << value.dump();
  }
}

[[noreturn]] inline void refuse(const std::string& why) {
  std::cerr << why << "\n";
  std::exit(2);
}

// Refuses a path argument that names nothing.
inline void require_file(const std::string& option, const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) refuse(option + ": no such file: " + path);
}

}  // namespace dikto::fake_engine
