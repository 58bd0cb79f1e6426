#pragma once
// A probe sink that records every trace line and topmost re-assertion, in
// order: "<event> <detail>" for a line, "kind <Name>" for a state change and
// "topmost" for a re-assertion.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/overlay.hpp"

namespace dikto::overlay::testing {

class RecordingProbe final : public state::ProbeSink {
 public:
  bool probe_trace_enabled() const override { return true; }
  void write_probe_trace(std::string_view event, std::string_view detail) override {
    note(std::string(event) + " " + std::string(detail));
  }
  void trace_overlay_state(std::string_view kind) override { note("kind " + std::string(kind)); }
  bool reassert_topmost() override {
    note("topmost");
    return topmost_result;
  }

  // The records since the last take.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  bool topmost_result = true;

 private:
  void note(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace dikto::overlay::testing
