// Interface sounds through the Linux backends: libsndfile's decoder, a start
// without any output device, and a sound played into a private PulseAudio
// server, heard on its null sink's monitor.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio/playback.hpp"
#include "platform/linux/portaudio_output.hpp"
#include "platform/sim/sim_audio_output.hpp"
#include "support/audio_tools.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"

namespace dikto::audio::playback {
namespace {

using namespace std::chrono_literals;

std::vector<std::byte> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> out(chars.size());
  std::memcpy(out.data(), chars.data(), chars.size());
  return out;
}

// The application's three sounds, made by the project's script.
std::filesystem::path make_sounds(const std::filesystem::path& dir) {
  if (test_audio::run({"bash", std::string(DIKTO_SOURCE_DIR) + "/scripts/make-sounds", dir.string()}) != 0) return {};
  return dir / "sounds";
}

// A simulated device with the real decoder.
class DecodingSimOutput final : public platform::AudioOutput {
 public:
  Result<std::unique_ptr<platform::OutputStream>> open_default_stream() override { return sim.open_default_stream(); }
  Result<platform::DecodedSound> decode(std::span<const std::byte> bytes) override {
    return platform::linux_backend::decode_sound(bytes);
  }
  platform::sim::SimAudioOutput sim;
};

// Plays on the calling thread and returns once the completion action ran.
void play_here(platform::AudioOutput& output, const std::filesystem::path& file, std::string_view name) {
  bool finished = false;
  run_playback(output, read_all(file), name, [&] { finished = true; });
  EXPECT_TRUE(finished);
}

TEST(PlaybackLinux, TheProjectsSoundsDecode) {
  if (!test_audio::have_program("sox")) GTEST_SKIP() << "sox is not installed";
  test_audio::TempDir dir;
  const auto sounds = make_sounds(dir.path());
  ASSERT_FALSE(sounds.empty());
  for (const char* name : {"dictation-started", "dictation-ended", "started-in-background"}) {
    auto sound = platform::linux_backend::decode_sound(read_all(sounds / (std::string(name) + ".wav")));
    ASSERT_TRUE(sound) << name << ": " << sound.error();
    EXPECT_GT(sound->frames(), 4800u) << name;  // a tenth of a second or more
  }
}

TEST(PlaybackLinux, TruncatedWavGivesTheDecodeLine) {
  if (!test_audio::have_program("sox")) GTEST_SKIP() << "sox is not installed";
  test_audio::TempDir dir;
  const auto sounds = make_sounds(dir.path());
  ASSERT_FALSE(sounds.empty());
  const auto file = sounds / "dictation-ended.wav";
  std::filesystem::resize_file(file, 30);  // cut inside the header
  DecodingSimOutput output;
  dikto::testing::LogCapture logs;
  play_here(output, file, "dictation-ended");
  EXPECT_EQ(logs.messages(), std::vector<std::string>{
                                 "Failed to decode sound data for dictation-ended: Error in WAV file. No 'data' chunk marker."});
}

// What playback reported, without the sound libraries' own diagnostics
// (ALSA's and JACK's, logged at debug level).
std::vector<std::string> reported(const dikto::testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines())
    if (line.level != log::Level::Debug) out.push_back(line.message);
  return out;
}

TEST(PlaybackLinux, NoOutputDeviceGivesTheOpenLine) {
  if (!test_audio::have_program("sox")) GTEST_SKIP() << "sox is not installed";
  // No sound server to find; JACK must not be started on our behalf.
  setenv("PULSE_SERVER", "unix:/nonexistent/dikto-no-server", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  test_audio::keep_alsa_plugins();
  test_audio::TempDir dir;
  const auto sounds = make_sounds(dir.path());
  ASSERT_FALSE(sounds.empty());
  auto output = platform::linux_backend::make_portaudio_output();
  dikto::testing::LogCapture logs;
  play_here(*output, sounds / "dictation-ended.wav", "dictation-ended");
  const auto lines = reported(logs);
  ASSERT_EQ(lines.size(), 1u);
  if (lines[0].find("No default output device") == std::string::npos) {
    GTEST_SKIP() << "this machine has output devices of its own: " << lines[0];
  }
  EXPECT_EQ(lines[0], "Failed to open default audio OutputStream for dictation-ended: No default output device available");
}

// The monitor of the null sink recorded while the sound plays.
TEST(PlaybackLinux, SoundReachesThePulseAudioSink) {
  for (const char* tool : {"pulseaudio", "pactl", "parecord", "sox"})
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  test_audio::TempDir dir;
  const auto sounds = make_sounds(dir.path());
  ASSERT_FALSE(sounds.empty());
  test_audio::PrivatePulse pulse(dir.path());
  if (!pulse.ready()) GTEST_SKIP() << "PulseAudio could not start here:\n" << pulse.log();
  test_audio::keep_alsa_plugins();

  const auto recorded = dir.path() / "monitor.wav";
  const pid_t recorder = test_audio::spawn({"parecord", "--device=dikto_sink.monitor", "--file-format=wav",
                                            "--channels=1", "--rate=48000", recorded.string()});
  ASSERT_GT(recorder, 0);
  std::this_thread::sleep_for(300ms);  // the recorder is connected

  auto output = platform::linux_backend::make_portaudio_output();
  dikto::testing::LogCapture logs;
  for (int i = 0; i < 3; ++i) play_here(*output, sounds / "dictation-started.wav", "dictation-started");
  EXPECT_EQ(reported(logs), std::vector<std::string>{});
  std::this_thread::sleep_for(300ms);
  kill(recorder, SIGINT);
  int status = 0;
  waitpid(recorder, &status, 0);

  auto heard = platform::linux_backend::decode_sound(read_all(recorded));
  ASSERT_TRUE(heard) << heard.error();
  float peak = 0;
  for (float x : heard->samples) peak = std::max(peak, std::abs(x));
  EXPECT_GT(peak, 0.1f) << "the monitor stayed silent";
}

}  // namespace
}  // namespace dikto::audio::playback
