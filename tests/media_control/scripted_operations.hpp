#pragma once
// Media operations scripted by a test: each call is recorded in order (with
// what it was given), can be made to block until the test releases it, and
// does what the script says to the snapshot. The Resume's first call notes
// whether the sentinel file exists at that moment.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media_control/operations.hpp"
#include "media_control/sentinel.hpp"

namespace dikto::media_control::testing {

// A media session that only has a name.
class NamedSession final : public platform::MediaSession {
 public:
  explicit NamedSession(std::string name) : name_(std::move(name)) {}
  Result<std::string> source_id() override { return name_; }
  Result<platform::PlaybackInfo> playback_info() override { return platform::PlaybackInfo{}; }
  Result<bool> try_pause() override { return true; }
  Result<bool> try_play() override { return true; }

 private:
  std::string name_;
};

struct OpsScript {
  std::vector<std::string> players_to_pause;  // pause_media_sessions records these
  std::vector<LedgerEntry> ducked;            // duck_other_sessions records these (held and in the ledger)
  bool settled = true;                        // unduck_and_settle's answer...
  bool settle_until_abort = false;            // ...or false once `abort` says so
};

class ScriptedOperations final : public MediaOperations {
 public:
  // `folder`: where the worker keeps the sentinel.
  explicit ScriptedOperations(std::filesystem::path folder) : folder_(std::move(folder)) {}

  void set_script(OpsScript script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
  }
  // The next calls of this operation wait until release(name).
  void block(const std::string& name) {
    std::lock_guard lock(mu_);
    blocked_.insert(name);
  }
  void release(const std::string& name) {
    {
      std::lock_guard lock(mu_);
      blocked_.erase(name);
    }
    cv_.notify_all();
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Waits until n calls have begun.
  bool wait_for_calls(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }

  MediaPauseSnapshot pause_media_sessions() override {
    MediaPauseSnapshot s;
    for (const auto& name : enter("pause_media").players_to_pause) s.paused_sessions.push_back(std::make_shared<NamedSession>(name));
    return s;
  }
  void resume_media_sessions(MediaPauseSnapshot& snapshot) override {
    std::string names;
    for (const auto& p : snapshot.paused_sessions) names += " " + *p->source_id();
    enter("resume_media" + names);
    snapshot.paused_sessions.clear();
  }
  void duck_other_sessions(const std::filesystem::path&, MediaPauseSnapshot& snapshot) override {
    const OpsScript script = enter("duck");
    if (script.ducked.empty()) return;
    snapshot.ledger_entries = script.ducked;
    snapshot.held_sessions.clear();
    for (const auto& e : script.ducked) snapshot.held_sessions.push_back({e.session_id, e.app_name, nullptr, e.pid, e.original_volume});
    snapshot.ducked = true;
  }
  std::vector<LedgerEntry> unduck_held_sessions(MediaPauseSnapshot& snapshot) override {
    // Marks whether the sentinel is on disk while the Resume runs.
    enter("unduck_held " + std::to_string(snapshot.held_sessions.size()) +
          (sentinel_exists(folder_) ? " sentinel" : ""));
    std::vector<LedgerEntry> restored;
    for (const auto& h : snapshot.held_sessions) restored.push_back({h.session_id, h.pid, h.baseline_volume, h.app_name});
    snapshot.held_sessions.clear();
    snapshot.ledger_entries.clear();
    snapshot.ducked = false;
    return restored;
  }
  bool unduck_and_settle(const std::filesystem::path&, const std::vector<LedgerEntry>& entries,
                         const std::vector<LedgerEntry>& restored, const std::function<bool()>& abort) override {
    const OpsScript script = enter("settle " + std::to_string(entries.size()) + "/" + std::to_string(restored.size()));
    if (!script.settle_until_abort) return script.settled;
    while (!abort()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  }
  void restore_media_at_startup(const std::filesystem::path&) override { enter("restore"); }

 private:
  // Records the call, waits while it is blocked, and returns the script.
  OpsScript enter(const std::string& call) {
    std::unique_lock lock(mu_);
    calls_.push_back(call);
    cv_.notify_all();
    const std::string op = call.substr(0, call.find(' '));
    cv_.wait(lock, [&] { return !blocked_.contains(op); });
    return script_;
  }

  const std::filesystem::path folder_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  OpsScript script_;
  std::set<std::string> blocked_;
  std::vector<std::string> calls_;
};

}  // namespace dikto::media_control::testing
