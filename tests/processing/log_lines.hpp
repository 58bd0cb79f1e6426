/*
 * Installs a mutex-guarded log sink for the helper's lifetime and stores each record as "LEVEL
 * message". Tests then search the lines by exact match or by substring. All sinks are reset on
 * destruction.
 */
#pragma once
// Collects log records from every thread while it is alive.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace dikto::processing::testing {

class LogLines {
 public:
  LogLines() : sink_(std::make_shared<Sink>()) { log::set_sink(sink_); }
  ~LogLines() { log::reset_sinks(); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // "LEVEL message" per record, in order.
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mu);
    // Returns a copy taken under the lock, so callers can search it while other threads keep
    // logging.
    return sink_->lines;
  }
  bool has(std::string_view line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool contains(std::string_view part) const {
    for (const auto& l : lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  struct Sink : log::Sink {
    std::mutex mu;
    std::vector<std::string> lines;
    // This can run on any logging thread, which is why the append holds the mutex.
    void write(const log::Record& r) override {
      std::lock_guard lock(mu);
      lines.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.message));
    }
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace dikto::processing::testing
