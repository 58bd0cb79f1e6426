// The microphone commands. Their bodies wait for the capture and settings
// locks, so they run on the runtime's blocking pool.

#include "audio/mic_test.hpp"

#include "commands/all_commands.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

audio::MicTestContext mic_test(state::AppState& state) {
  return {*state.audio_capture, [&state] {
            const config::AppConfig settings = config::clone_app_config(state.config->lock_blocking()->config);
            // The effective speech settings of any application keep the
            // record's own filter.
            return audio::MicTestSettings{settings.audio_device, settings.stt_config.audio_filter};
          }};
}

}  // namespace

void register_audio_commands(CommandSet& set) {
  set.async("get_audio_devices", args(arg::state()), [](state::AppState& state) {
    // The device service is fixed when the capture is built; the capture
    // itself is not used.
    platform::AudioDevices& devices = state.audio_capture->lock_blocking()->devices();
    return audio::get_audio_devices(devices);
  });
  set.async("test_microphone_start", args(arg::state()),
            [](state::AppState& state) { return audio::test_microphone_start(mic_test(state)); });
  set.async("test_microphone_level", args(arg::state()),
            [](state::AppState& state) { return audio::test_microphone_level(mic_test(state)); });
  set.async("test_microphone_stop", args(arg::state()),
            [](state::AppState& state) { return audio::test_microphone_stop(mic_test(state)); });
}

}  // namespace dikto::commands
