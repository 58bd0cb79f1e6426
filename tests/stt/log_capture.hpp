#pragma once
// Collects the log records written while it is alive (from any thread), at
// every level down to Debug.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace dikto::stt::testing {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()), previous_(log::max_level()) {
    log::set_sink(sink_);
    log::set_max_level(log::Level::Debug);
  }
  ~LogCapture() {
    log::set_max_level(previous_);
    log::reset_sinks();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(sink_->mu);
    return sink_->records;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.message);
    return out;
  }
  // The messages of one level.
  std::vector<std::string> at(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  // Every record's target and message, for checks that nothing leaked.
  std::string all_text() const {
    std::string out;
    for (const auto& r : records()) out += r.target + " " + r.message + "\n";
    return out;
  }

 private:
  struct Sink : log::Sink {
    mutable std::mutex mu;
    std::vector<CapturedRecord> records;
    void write(const log::Record& r) override {
      std::lock_guard lock(mu);
      records.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
  };
  std::shared_ptr<Sink> sink_;
  log::Level previous_;
};

}  // namespace dikto::stt::testing
