#pragma once
// A tray that records every refresh it is asked for (from any thread).

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "state/tray.hpp"

namespace dikto::state::testing {

class RecordingTray final : public TrayService {
 public:
  Status refresh_tray(bool dictation_enabled, AudioState state) override {
    std::lock_guard lock(mu_);
    refreshes_.push_back({dictation_enabled, state});
    return ok();
  }
  // Each refresh as "<switch> <state>", the switch written as `on` or `off`.
  std::vector<std::string> calls(std::string_view on = "on", std::string_view off = "off") const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : refreshes_) {
      out.push_back(std::string(r.dictation_enabled ? on : off) + " " + std::string(audio_state_name(r.state)));
    }
    return out;
  }
  int count() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(refreshes_.size());
  }

 private:
  struct Refresh {
    bool dictation_enabled;
    AudioState state;
  };
  mutable std::mutex mu_;
  std::vector<Refresh> refreshes_;
};

}  // namespace dikto::state::testing
