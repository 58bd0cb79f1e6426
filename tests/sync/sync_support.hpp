#pragma once
// Helpers of the sync tests: programs run with their output read back (the
// independent checks in Python and the openssl tool), and a capture of every
// log line down to Trace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "state/test_app.hpp"

extern char** environ;

namespace dikto::sync::testing {

using state::testing::TempDir;

struct ProgramRun {
  int status = -1;  // the exit status, -1 when it could not run
  std::string out;
  std::string err;
};

// Runs a program found on PATH with its standard output and error read back.
inline ProgramRun run_program(const std::vector<std::string>& argv) {
  static TempDir scratch;
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::string out_path = (scratch.path() / "out").string();
  const std::string err_path = (scratch.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (rc != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  return run;
}

// Runs a Python script (its text) with arguments.
inline ProgramRun run_python(const std::string& script, std::vector<std::string> args = {}) {
  // The system's Python when there is one: the packages scripts/setup
  // installs are its own.
  static const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::vector<std::string> argv{python, "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// Why Python with these modules cannot run here, or none when it can.
inline std::optional<std::string> python_missing(const std::string& modules) {
  const ProgramRun run = run_python("import " + modules);
  if (run.status == 0) return std::nullopt;
  return "python3 with " + modules + " is not available (scripts/setup installs it): " + run.err;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every log line written while alive, at every level.
class TraceCapture {
 public:
  TraceCapture() : sink_(std::make_shared<Sink>()), previous_(log::max_level()) {
    log::set_sink(sink_);
    log::set_max_level(log::Level::Trace);
  }
  ~TraceCapture() {
    log::set_max_level(previous_);
    log::reset_sinks();
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }

 private:
  struct Sink : log::Sink {
    std::mutex mu;
    std::vector<std::string> lines;
    void write(const log::Record& r) override {
      std::lock_guard lock(mu);
      lines.push_back(std::string(r.target) + " " + std::string(r.message));
    }
  };
  std::shared_ptr<Sink> sink_;
  log::Level previous_;
};

}  // namespace dikto::sync::testing
