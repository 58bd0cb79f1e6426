#pragma once
// Captures the log records written while it is alive, from every thread, at
// the given level and above (Debug unless told otherwise). The previous level
// and the terminal sink come back when it goes.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace dikto::testing {

class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;

    // "LEVEL message".
    std::string level_and_message() const { return std::string(log::level_name(level)) + " " + message; }
    // "LEVEL target: message".
    std::string level_target_and_message() const {
      return std::string(log::level_name(level)) + " " + target_and_message();
    }
    // "target: message".
    std::string target_and_message() const { return target + ": " + message; }
  };

  explicit LogCapture(log::Level level = log::Level::Debug)
      : sink_(std::make_shared<Sink>()), previous_level_(log::max_level()) {
    log::set_sink(sink_);
    log::set_max_level(level);
  }
  ~LogCapture() {
    log::set_max_level(previous_level_);
    log::reset_sinks();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.message);
    return out;
  }
  // The messages of one level.
  std::vector<std::string> at(log::Level level) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.level == level) out.push_back(l.message);
    }
    return out;
  }
  // Each record as `form` writes it (a member of Line, such as
  // &Line::level_and_message), in order.
  template <class Form>
  std::vector<std::string> texts(Form form) const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back((l.*form)());
    return out;
  }
  // Some record, as `form` writes it, is exactly `text`.
  template <class Form>
  bool has(std::string_view text, Form form) const {
    const auto all = texts(form);
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // Every record's target and message, for checks that nothing leaked.
  std::string all_text() const {
    std::string out;
    for (auto& l : lines()) out += l.target + " " + l.message + "\n";
    return out;
  }
  // Some message is exactly `message`.
  bool contains(std::string_view message) const { return count(message) > 0; }
  // Some message holds `part`.
  bool mentions(std::string_view part) const {
    for (auto& l : lines()) {
      if (l.message.find(part) != std::string::npos) return true;
    }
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
      cv.notify_all();
    }
  };
  std::shared_ptr<Sink> sink_;
  log::Level previous_level_;
};

// The forms of texts() and has().
inline constexpr auto kLevelAndMessage = &LogCapture::Line::level_and_message;
inline constexpr auto kLevelTargetAndMessage = &LogCapture::Line::level_target_and_message;
inline constexpr auto kTargetAndMessage = &LogCapture::Line::target_and_message;

}  // namespace dikto::testing
