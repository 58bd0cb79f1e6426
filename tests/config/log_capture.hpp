/*
 * Captures log records for tests while it is alive. Construction installs a shared sink that
 * stores a copy of each record's level, target and message; destruction calls log::reset_sinks.
 */
#pragma once
// Collects the log records written while it is alive.

#include <memory>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace dikto::config::testing {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { log::set_sink(sink_); }
  ~LogCapture() { log::reset_sinks(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Records stay in arrival order until clear() or destruction; messages() copies just the message
  // texts in that order.
  const std::vector<CapturedRecord>& records() const { return sink_->records; }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : sink_->records) out.push_back(r.message);
    return out;
  }
  void clear() { sink_->records.clear(); }

 private:
  struct Sink : log::Sink {
    std::vector<CapturedRecord> records;
    void write(const log::Record& r) override {
      records.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace dikto::config::testing
