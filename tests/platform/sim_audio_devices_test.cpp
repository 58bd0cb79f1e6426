/*
 * Exercises the simulated audio devices. A device spec holds a name, a stream format and a signal,
 * and a stream built from a device hands that signal to its data callback in packets once played,
 * reporting errors through its error callback. Collected records packet sizes and errors under a
 * mutex because the callbacks run on the stream's own thread. The tests cover packet sizes,
 * scripted failures at build, play and mid-stream, devices being added and removed, and loading a
 * device from WAV files built by wav_bytes.
 */
#include "platform/sim/sim_audio_devices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/audio_tools.hpp"

namespace dikto::platform::sim {
namespace {

struct Collected {
  std::mutex mu;
  std::vector<std::size_t> packets;
  std::vector<std::string> errors;
  // Sum of all packet sizes, taken under the lock because packets may still be arriving.
  std::size_t total() {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (auto p : packets) n += p;
    return n;
  }
};

DataCallback collect_f32(Collected& c) {
  // Keeps only the sample count of each packet, not the samples.
  return std::function<void(std::span<const float>)>([&c](std::span<const float> d) {
    std::lock_guard lock(c.mu);
    c.packets.push_back(d.size());
  });
}
ErrorCallback collect_errors(Collected& c) {
  return [&c](const std::string& e) {
    std::lock_guard lock(c.mu);
    c.errors.push_back(e);
  };
}

bool wait_for(const std::function<bool()>& done) {
  // Polls up to 2000 times 1 ms apart, about two seconds, then checks once more.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// A device spec with the given rate and channel count in 32-bit float, whose signal is that many
// samples of 0.5.
SimDeviceSpec spec_with(std::size_t samples, std::uint32_t rate = 48000, std::uint16_t channels = 2) {
  SimDeviceSpec s;
  s.name = "Sim";
  s.config = {SampleFormat::F32, rate, channels, {}};
  s.signal.samples = std::vector<float>(samples, 0.5f);
  s.signal.speed = 0;
  return s;
}

TEST(SimAudio, PlaysTheSignalInTenMillisecondPackets) {
  SimAudioDevices devices;
  devices.add_device(spec_with(3 * 960 + 80));  // three packets of 480 stereo frames and a short one
  auto device = devices.input_devices().value().at(0);
  Collected got;
  auto stream = device->build_input_stream({2, 48000}, collect_f32(got), collect_errors(got)).value();
  EXPECT_EQ(got.total(), 0u);  // nothing before play
  ASSERT_TRUE(stream->play());
  ASSERT_TRUE(wait_for([&] { return got.total() == 3 * 960 + 80; }));
  std::lock_guard lock(got.mu);
  // At 48000 Hz, 10 ms is 480 frames, or 960 samples in stereo: 3 * 960 + 80 = 2960 samples arrive
  // as three full packets and a last one of 80.
  EXPECT_EQ(got.packets, (std::vector<std::size_t>{960, 960, 960, 80}));
}

TEST(SimAudio, FailuresOnOpenStartAndMidStream) {
  SimAudioDevices devices;
  auto build = spec_with(100);
  build.build_error = "Device busy";
  auto play = spec_with(100);
  play.play_error = "Cannot start";
  auto mid = spec_with(960 * 5);
  mid.error_after_packets = 2;
  mid.stop_after_error = true;
  auto mismatch = spec_with(100);
  mismatch.config.sample_format = SampleFormat::I16;
  // Devices are listed in the order added: build, play, mid-stream and mismatched format at
  // indices 0 to 3.
  for (auto* s : {&build, &play, &mid, &mismatch}) devices.add_device(*s);
  auto list = devices.input_devices().value();
  Collected got;

  EXPECT_EQ(list[0]->build_input_stream({2, 48000}, collect_f32(got), {}).error(), "Device busy");
  auto not_started = list[1]->build_input_stream({2, 48000}, collect_f32(got), {}).value();
  EXPECT_EQ(not_started->play().error(), "Cannot start");
  // A 16-bit device cannot feed a float callback, so its build fails.
  EXPECT_FALSE(list[3]->build_input_stream({2, 48000}, collect_f32(got), {}));
  // Only the stream that was built but never started counts as open; failed builds leave none.
  EXPECT_EQ(devices.streams_open(), 1u);
  not_started.reset();
  EXPECT_EQ(devices.streams_open(), 0u);

  auto stream = list[2]->build_input_stream({2, 48000}, collect_f32(got), collect_errors(got)).value();
  ASSERT_TRUE(stream->play());
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(got.mu);
    return !got.errors.empty();
  }));
  stream.reset();  // joins the capture thread: nothing arrives afterwards
  std::lock_guard lock(got.mu);
  EXPECT_EQ(got.packets.size(), 2u);
  EXPECT_EQ(got.errors, std::vector<std::string>{"The device was disconnected"});
}

TEST(SimAudio, DevicesComeAndGo) {
  SimAudioDevices devices;
  auto named = [](std::string n) {
    auto s = spec_with(0);
    s.name = std::move(n);
    return s;
  };
  devices.add_device(named("A"));
  devices.add_device(named("B"));
  devices.add_device(named("C"));
  devices.set_default(1);
  auto names = [&] {
    std::vector<std::string> out;
    const auto listed = devices.input_devices().value();
    for (const auto& d : listed) out.push_back(d->name().value());
    return out;
  };
  auto b = devices.default_input_device();
  // A stream held on B while B is removed from the list.
  auto running = b->build_input_stream({2, 48000}, std::function<void(std::span<const float>)>(), {}).value();
  devices.remove_device(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
  // Removing the default device leaves no default; it does not pass to another device.
  EXPECT_EQ(devices.default_input_device(), nullptr);
  EXPECT_EQ(b->name().value(), "B");  // a held device stays usable
  running.reset();
  devices.add_device(named("D"));
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C", "D"}));
  // A scripted listing failure replaces the list with its error text.
  devices.fail_listing("no access");
  EXPECT_EQ(devices.input_devices().error(), "no access");
}

// A minimal RIFF WAVE image.
std::vector<char> wav_bytes(std::uint16_t encoding, std::uint16_t bits, std::uint32_t rate, std::uint16_t channels,
                            const std::vector<char>& data, std::uint32_t data_size) {
  std::vector<char> b;
  auto put = [&](const void* p, std::size_t n) { b.insert(b.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n); };
  auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  auto u16 = [&](std::uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  u32(0xFFFFFFFF);
  put("WAVE", 4);
  put("LIST", 4);  // an odd-sized chunk before the format
  u32(3);
  // Three bytes of content and one pad byte, so the reader must skip to the even boundary to find
  // the format chunk.
  put("abc\0", 4);
  put("fmt ", 4);
  u32(16);
  u16(encoding);
  u16(channels);
  u32(rate);
  // Byte rate and block align follow from the format: 22050 Hz stereo 16-bit gives 88200 bytes per
  // second and 4-byte frames.
  u32(rate * channels * bits / 8);
  u16(static_cast<std::uint16_t>(channels * bits / 8));
  u16(bits);
  put("data", 4);
  // The declared data size is written as given, so it may claim more bytes than follow.
  u32(data_size);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(SimAudio, WavFiles) {
  test_audio::TempDir dir;
  auto write = [&](const std::string& name, const std::vector<char>& bytes) {
    const auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  };
  const std::int16_t pcm[] = {100, -200, 300, -400};
  std::vector<char> pcm_bytes(reinterpret_cast<const char*>(pcm), reinterpret_cast<const char*>(pcm) + sizeof pcm);

  // A size left open by a streaming writer: the samples that are there.
  auto streamed = device_from_wav("W", write("streamed.wav", wav_bytes(1, 16, 22050, 2, pcm_bytes, 0xFFFFFFFF)));
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(streamed->config.sample_rate, 22050u);
  EXPECT_EQ(streamed->config.channels, 2);
  EXPECT_EQ(streamed->config.sample_format, SampleFormat::I16);
  // The data chunk claims 0xFFFFFFFF bytes but holds eight; the four samples present are read in
  // order.
  EXPECT_EQ(std::get<std::vector<std::int16_t>>(streamed->signal.samples), (std::vector<std::int16_t>{100, -200, 300, -400}));

  struct Bad {
    const char* name;
    std::vector<char> bytes;
    const char* why;
  };
  // Plain text, 8-bit PCM and a zero sample rate are each rejected; each error ends with its
  // reason.
  const Bad bad[] = {
      {"text.wav", {'h', 'e', 'l', 'l', 'o'}, "not a RIFF WAVE file"},
      {"pcm8.wav", wav_bytes(1, 8, 8000, 1, {1, 2}, 2), "only 16-bit PCM and 32-bit float samples are supported"},
      {"norate.wav", wav_bytes(1, 16, 0, 1, pcm_bytes, 8), "no channels or no sample rate"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    auto r = device_from_wav("W", write(c.name, c.bytes));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with(c.why)) << r.error();
  }
  // A missing file fails before any parsing, with its own prefix.
  EXPECT_TRUE(device_from_wav("W", dir.path() / "missing.wav").error().starts_with("Cannot open WAV file: "));
}

}  // namespace
}  // namespace dikto::platform::sim
