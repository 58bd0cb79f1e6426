/*
 * Fakes the transcription attempts that the processing task starts. Each call to the starter takes
 * the next script in order, records the virtual start time and the job, and returns a oneshot
 * receiver. A scripted reply or a panic is scheduled on the shared ManualClock, so it arrives only
 * when the test's virtual time reaches it. A silent script never fires, and attempts beyond the
 * scripts are silent.
 */
#pragma once
// Transcription attempts that answer as scripted, on the virtual clock.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/async/oneshot.hpp"
#include "processing/attempts.hpp"
#include "processing/manual_clock.hpp"

namespace dikto::processing::testing {

using namespace std::chrono_literals;

// At its due time the sender is destroyed without a value being sent.
struct Panic {};
struct Silent {};  // never answers

// `after` is counted from the moment the attempt starts, in virtual time.
struct AttemptScript {
  std::chrono::milliseconds after{0};
  std::variant<AttemptResult, Panic, Silent> reply = Silent{};
};

// A successful transcript in language "en", arriving 2 s after the attempt starts unless told
// otherwise.
inline AttemptScript answer(std::string text, std::chrono::milliseconds after = 2s) {
  stt::SttTranscript t;
  t.text = std::move(text);
  t.language = "en";
  return {after, AttemptResult(std::move(t))};
}
inline AttemptScript failure(stt::SttFailure f, std::chrono::milliseconds after = 2s) {
  return {after, AttemptResult(std::unexpected(std::move(f)))};
}

class ScriptedAttempts {
 public:
  ScriptedAttempts(std::shared_ptr<ManualClock> clock, std::vector<AttemptScript> scripts)
      : clock_(std::move(clock)), scripts_(std::move(scripts)) {}

  // The function captures `this`, so this object must outlive every starter it hands out.
  AttemptStarter starter() {
    return [this](TranscriptionJob job) { return start(std::move(job)); };
  }

  struct Started {
    double at_secs = 0;
    TranscriptionJob job;
  };
  std::vector<Started> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  async::OneshotReceiver<AttemptResult> start(TranscriptionJob job) {
    auto [tx, rx] = async::make_oneshot<AttemptResult>();
    AttemptScript script;
    {
      std::lock_guard lock(mu_);
      const std::size_t n = started_.size();
      // The n-th attempt takes the n-th script, and later attempts get a default script that is
      // Silent after zero delay. For example, with two scripts the third attempt never answers.
      script = n < scripts_.size() ? scripts_[n] : AttemptScript{};
      started_.push_back({clock_->seconds(), std::move(job)});
    }
    // The sender sits in a shared optional so the scheduled lambda can send through it or reset it
    // for a panic, and every copy of the lambda reaches the same sender.
    auto sender = std::make_shared<std::optional<async::OneshotSender<AttemptResult>>>(std::move(tx));
    // The due moment is an offset from ManualClock::kOrigin: the current virtual time plus the
    // script's delay.
    const auto due = clock_->now() - ManualClock::kOrigin + script.after;
    if (auto* value = std::get_if<AttemptResult>(&script.reply)) {
      clock_->at(due, [sender, v = *value]() mutable { (void)(*sender)->send(std::move(v)); });
    } else if (std::holds_alternative<Panic>(script.reply)) {
      clock_->at(due, [sender] { sender->reset(); });
    } else {
      std::lock_guard lock(mu_);
      // Holding the sender here keeps it from being sent or destroyed while this object lives.
      silent_.push_back(sender);
    }
    return std::move(rx);
  }

  std::shared_ptr<ManualClock> clock_;
  std::vector<AttemptScript> scripts_;
  std::mutex mu_;
  std::vector<Started> started_;
  std::vector<std::shared_ptr<std::optional<async::OneshotSender<AttemptResult>>>> silent_;
};

}  // namespace dikto::processing::testing
