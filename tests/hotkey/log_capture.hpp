/*
 * Test helper that installs a recording sink and sets the Debug level when it is constructed; when
 * it is destroyed it puts back the previous maximum level and resets the sinks, so one instance
 * should span the test it observes. Records go into a vector guarded by a mutex. The query methods
 * copy or scan that vector under the lock, and wait_for sleeps on a condition variable that every
 * write signals.
 */
#pragma once
// Captures log records while alive (Debug level and above).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace dikto::testing {

class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  // previous_level_ is read in the initialiser list, before the body changes the level, so the
  // destructor can restore the value that was in force.
  LogCapture() : sink_(std::make_shared<Sink>()), previous_level_(log::max_level()) {
    log::set_sink(sink_);
    log::set_max_level(log::Level::Debug);
  }
  ~LogCapture() {
    log::set_max_level(previous_level_);
    // The sink is removed through reset_sinks; no earlier sink is handed back.
    log::reset_sinks();
  }

  std::vector<Line> lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.message);
    return out;
  }
  bool contains(std::string_view message) const {
    for (auto& l : lines())
      if (l.message == message) return true;
    return false;
  }
  std::size_t count(std::string_view message) const {
    std::lock_guard lock(sink_->mu);
    return count_locked(message);
  }
  // Waits until at least n records with this exact message have been written.
  bool wait_for(std::string_view message, std::size_t n = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(sink_->mu);
    // The predicate is checked before the first wait and after every wake-up, so records written
    // before the call count too; the call returns false if the timeout passes before n matches
    // arrive.
    return sink_->cv.wait_for(lock, timeout, [&] { return count_locked(message) >= n; });
  }
  void clear() {
    std::lock_guard lock(sink_->mu);
    sink_->lines.clear();
  }

 private:
  std::size_t count_locked(std::string_view message) const {
    std::size_t n = 0;
    for (auto& l : sink_->lines) n += l.message == message ? 1 : 0;
    return n;
  }
  struct Sink : log::Sink {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Line> lines;
    void write(const log::Record& r) override {
      {
        std::lock_guard lock(mu);
        lines.push_back({r.level, std::string(r.target), std::string(r.message)});
      }
      // The notify comes after the inner scope has released the lock, so a woken waiter can take
      // the mutex at once.
      cv.notify_all();
    }
  };
  // The same Sink object is handed to the log module through set_sink and read here under its
  // mutex.
  std::shared_ptr<Sink> sink_;
  log::Level previous_level_;
};

}  // namespace dikto::testing
