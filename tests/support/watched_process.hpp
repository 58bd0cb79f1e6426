#pragma once
// A program started with an environment of the caller's own, its standard
// output and error read into memory as they come: wait for a line, read what
// it printed, end it with SIGTERM and time its exit.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace dikto::testing {

class WatchedProcess {
 public:
  // Starts argv[0] (a path) with exactly `env` ("NAME=value" entries).
  static Result<std::unique_ptr<WatchedProcess>> start(const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& env);
  // A process still running is killed.
  ~WatchedProcess();
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the output holds `text`: the time from the start to then, or
  // nothing when the timeout passed or the output ended first.
  std::optional<std::chrono::microseconds> wait_for(std::string_view text, std::chrono::milliseconds timeout);
  std::string output() const;

  struct Ended {
    int status = 0;  // the exit code, or 128 + the signal
    std::chrono::microseconds took{0};
  };
  // SIGTERM, then waits for the end (and for the rest of its output); after
  // the timeout the process is killed and an error returned.
  Result<Ended> terminate(std::chrono::milliseconds timeout);

 private:
  WatchedProcess(pid_t pid, int fd, std::chrono::steady_clock::time_point started);
  void read_output();

  pid_t pid_;
  int fd_;
  std::chrono::steady_clock::time_point started_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string output_;
  bool closed_ = false;
  std::thread reader_;
};

// The lines of a program's output that Dikto's logger did not write (its
// lines read "HH:MM:SS.mmm LEVEL [target] message").
std::vector<std::string> foreign_lines(std::string_view output);

// The process's resident memory in bytes (/proc/<pid>/smaps_rollup), or
// nothing when it cannot be read.
std::optional<std::uint64_t> resident_bytes(pid_t pid);

}  // namespace dikto::testing
