/*
 * Serves the front end's microphone commands as JSON replies. Starting a test chooses a device
 * only when the shared capture has none yet, then starts recording. The level command polls the
 * capture, and stop ends the recording, filters the take with the settings read at that moment and
 * returns it. Floats go through json_f32, so replies carry a float's short digits, and null where
 * the value is not finite.
 */
#include "audio/mic_test.hpp"

#include <charconv>
#include <cmath>

#include "core/log.hpp"

namespace dikto::audio {
namespace {

constexpr std::string_view kTarget = "dikto_voice::commands::audio_cmds";

// An f32 as a JSON number with the f32's shortest digits (0.1f is written
// 0.1, not 0.10000000149011612).
Json json_f32(float x) {
  // JSON has no NaN or infinity, so those become null.
  if (!std::isfinite(x)) return nullptr;
  char buf[64];
  // to_chars gives the float's shortest round-trip digits, and parsing them as a double stores
  // that decimal for the JSON writer; if either step fails, the widened value is used.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  double d = x;
  if (ec == std::errc()) std::from_chars(buf, end, d);
  return d;
}

// Plain decimal, never an exponent, with the f32's shortest digits.
std::string plain(float x) {
  char buf[128];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : fmt::format("{}", x);
}

float rms_of(const std::vector<float>& s) {
  float sum = 0.0f;
  for (const float x : s) sum += x * x;
  // Divides by the count, so it is called only on a non-empty take.
  return std::sqrt(sum / static_cast<float>(s.size()));
}

}  // namespace

Json to_json(const device::AudioDeviceInfo& info) {
  return Json{{"id", info.id}, {"name", info.name}, {"is_default", info.is_default}};
}

Result<Json> get_audio_devices(platform::AudioDevices& devices) {
  auto listed = device::list_input_devices(devices);
  if (!listed) return fail(listed.error());
  Json out = Json::array();
  for (const auto& info : *listed) out.push_back(to_json(info));
  return out;
}

Result<Json> test_microphone_start(const MicTestContext& context) {
  log::info(kTarget, "Test recording started");
  const MicTestSettings settings = context.read_settings();
  std::string setting = "default";
  if (settings.audio_device) {
    const std::string_view trimmed = device::trim_unicode_whitespace(*settings.audio_device);
    // Same reduction as normalize_device_setting, except that absent, blank and "null" become the
    // string "default".
    if (!trimmed.empty() && trimmed != "null") setting = trimmed;
  }
  auto guard = context.capture.lock_blocking();
  auto& capture = *guard;
  // An existing selection is kept, so the setting is used only when the capture has no device or
  // config.
  if (!capture.device || !capture.input_config) {
    if (auto chosen = capture::select_input_device(capture, setting); !chosen)
      return fail("Failed to start: ", chosen.error());
  }
  if (auto started = capture::start_recording(capture); !started) return fail("Failed to start: ", started.error());
  return Json(nullptr);
}

Json test_microphone_level(const MicTestContext& context) {
  return json_f32(capture::current_level(*context.capture.lock_blocking()));
}

Result<Json> test_microphone_stop(const MicTestContext& context) {
  log::info(kTarget, "Test recording stop requested");
  auto guard = context.capture.lock_blocking();
  auto stopped = capture::stop_recording(*guard);
  if (!stopped) {
    log::error(kTarget, "Test stop failed: {}", stopped.error());
    return fail(stopped.error());
  }
  auto& [samples, rate] = *stopped;
  // This RMS is taken from the raw take, before filtering.
  if (!samples.empty())
    log::info("dikto_voice::audio::capture", "Test stopped: {} samples, RMS: {}, sample_rate: {}", samples.size(),
              plain(rms_of(samples)), rate);
  // Settings are read after stopping, so the filter uses any change made during the test.
  const MicTestSettings settings = context.read_settings();
  apply_audio_filter(samples, settings.audio_filter, rate);
  const float level = capture::level_of(samples);
  log::info(kTarget, "Test stopped, level: {}, samples: {} (after optional filter)", plain(level), samples.size());
  Json out_samples = Json::array();
  out_samples.get_ref<Json::array_t&>().reserve(samples.size());
  for (const float x : samples) out_samples.push_back(json_f32(x));
  // The filter rewrites samples in place but keeps their count, so the capture's rate still
  // applies.
  return Json{{"level", json_f32(level)}, {"samples", std::move(out_samples)}, {"sample_rate", rate}};
}

}  // namespace dikto::audio
