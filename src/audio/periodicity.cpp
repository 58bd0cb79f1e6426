// The periodicity cue of the voiced measure: voiced speech repeats itself at
// its pitch period, steady noise (fan, wind, hiss) does not.

#include <algorithm>
#include <array>

#include "audio/voiced.hpp"

namespace dikto::audio {
namespace {

// Analysis at 16 kHz: every third sample of a 48 kHz frame.
constexpr std::size_t kStep = 3;
constexpr std::size_t kHop = kVoiceFrameSamples / kStep;  // 160 samples, 10 ms
constexpr std::size_t kWindow = 320;                      // 20 ms
constexpr std::size_t kMinLag = 32;                       // 500 Hz
constexpr std::size_t kMaxLag = 267;                      // 60 Hz
// A frame is periodic when the normalised difference (below) falls under this
// at some pitch period: measured noise stays above 0.45, voiced speech near 0.
constexpr float kPeriodic = 0.35f;
// Speech begins after two periodic frames in a row and lasts 200 ms past the
// last one, over the unvoiced sounds between voiced ones.
constexpr int kOnsetFrames = 2;
constexpr int kHoldFrames = 20;

// First-order high-pass (DC blocker) y = x - x1 + a * y1; two in a row with
// a = 0.9 cut below about 250 Hz, so the rumble of brown noise cannot pass for
// a pitch period while the harmonics of a voice keep theirs.
struct DcBlocker {
  float x1 = 0.0f, y1 = 0.0f;
  float operator()(float x) {
    const float y = x - x1 + 0.9f * y1;
    x1 = x;
    y1 = y;
    return y;
  }
};

class PeriodicVoice final : public VoiceProbability {
 public:
  explicit PeriodicVoice(std::unique_ptr<VoiceProbability> detector) : detector_(std::move(detector)) {}

  float process_frame(std::span<const float> frame) override {
    const float probability = detector_->process_frame(frame);
    run_ = periodic(frame) ? run_ + 1 : 0;
    if (run_ >= kOnsetFrames) {
      hold_ = kHoldFrames;
    } else if (hold_ > 0) {
      --hold_;
    }
    return hold_ > 0 ? probability : 0.0f;
  }

 private:
  // The cumulative-mean-normalised difference of the YIN pitch detector over
  // the last 20 ms: d(t) = sum (x[n] - x[n+t])^2, divided by the mean of d(1..t).
  // It is near 0 at the period of a periodic signal and near 1 or above for
  // noise of any colour.
  bool periodic(std::span<const float> frame) {
    std::copy(history_.begin() + kHop, history_.end(), history_.begin());
    float* in = history_.data() + history_.size() - kHop;
    for (std::size_t i = 0; i < kHop; ++i) {
      const std::size_t at = i * kStep;
      in[i] = second_(first_(at < frame.size() ? frame[at] : 0.0f));
    }
    const float* x = history_.data();
    float sum = 0.0f;
    for (std::size_t lag = 1; lag <= kMaxLag; ++lag) {
      float d = 0.0f;
      for (std::size_t n = 0; n < kWindow; ++n) {
        const float e = x[n] - x[n + lag];
        d += e * e;
      }
      sum += d;
      if (lag >= kMinLag && sum > 0.0f && d * static_cast<float>(lag) < kPeriodic * sum) return true;
    }
    return false;
  }

  std::unique_ptr<VoiceProbability> detector_;
  std::array<float, kWindow + kMaxLag> history_{};
  DcBlocker first_, second_;
  int run_ = 0;
  int hold_ = 0;
};

}  // namespace

std::unique_ptr<VoiceProbability> with_periodicity(std::unique_ptr<VoiceProbability> detector) {
  if (!detector) return nullptr;
  return std::make_unique<PeriodicVoice>(std::move(detector));
}

}  // namespace dikto::audio
