// The voice detector of WebRTC audio processing behind VoiceProbability.

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>

#include "audio/voiced.hpp"
#include "core/log.hpp"

namespace dikto::audio {
namespace {

// Owns one AudioProcessing instance and reuses one AudioFrame on every call, so the instance's
// running state carries over from frame to frame.
class WebRtcVoice final : public VoiceProbability {
 public:
  explicit WebRtcVoice(webrtc::AudioProcessing* apm) : apm_(apm) {
    frame_.sample_rate_hz_ = 48000;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kVoiceFrameSamples;
  }
  ~WebRtcVoice() override { delete apm_; }

  float process_frame(std::span<const float> frame) override {
    // Input longer than 480 samples is cut; shorter input is zero-filled below.
    const std::size_t n = std::min(frame.size(), kVoiceFrameSamples);
    for (std::size_t i = 0; i < n; ++i) {
      // NaN becomes 0. Other values are rounded and clamped to the 16-bit range before the cast,
      // since converting an out-of-range float to an integer is undefined.
      const float v = std::isnan(frame[i]) ? 0.0f : std::clamp(std::nearbyint(frame[i]), -32768.0f, 32767.0f);
      frame_.data_[i] = static_cast<std::int16_t>(v);
    }
    std::fill(frame_.data_ + n, frame_.data_ + kVoiceFrameSamples, 0);
    // Set again on every call, so each frame is handed over as a full 480 samples.
    frame_.samples_per_channel_ = kVoiceFrameSamples;
    // A processing error reports no voice rather than an error.
    if (apm_->ProcessStream(&frame_) != webrtc::AudioProcessing::kNoError) return 0.0f;
    return apm_->voice_detection()->stream_has_voice() ? 1.0f : 0.0f;
  }

 private:
  webrtc::AudioProcessing* apm_;
  webrtc::AudioFrame frame_;
};

}  // namespace

std::unique_ptr<VoiceProbability> make_webrtc_voice_probability() {
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  if (apm == nullptr) return nullptr;
  // Noise suppression runs before the detector, as in a denoiser that
  // reports voice probability: steady noise is not taken for voice.
  auto* vd = apm->voice_detection();
  // The `||` chain stops at the first setting that fails. The 10 ms frame size matches 480 samples
  // at 48 kHz.
  if (apm->high_pass_filter()->Enable(true) != webrtc::AudioProcessing::kNoError ||
      apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh) != webrtc::AudioProcessing::kNoError ||
      apm->noise_suppression()->Enable(true) != webrtc::AudioProcessing::kNoError ||
      vd->Enable(true) != webrtc::AudioProcessing::kNoError ||
      vd->set_likelihood(webrtc::VoiceDetection::kVeryLowLikelihood) != webrtc::AudioProcessing::kNoError ||
      vd->set_frame_size_ms(10) != webrtc::AudioProcessing::kNoError) {
    log::warn("dikto_voice::audio", "WebRTC voice detection could not be enabled");
    // On any failure the instance is freed here, because no wrapper has taken ownership of it yet.
    delete apm;
    return nullptr;
  }
  // From here on the wrapper owns the instance and deletes it in its destructor.
  return std::make_unique<WebRtcVoice>(apm);
}

}  // namespace dikto::audio
