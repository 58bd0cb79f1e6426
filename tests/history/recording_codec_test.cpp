// The recording file formats, checked against independent readers and
// writers: our own page walk below, libopusfile, opusinfo, opusenc, flac and
// metaflac.

#include <opusfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include "history/recording.hpp"
#include "platform/sim/sim_audio_devices.hpp"
#include "support/audio_tools.hpp"

namespace dikto::history::recording {
namespace {

namespace fs = std::filesystem;

// Each sample is a sine of the given frequency and amplitude at index i over rate seconds; an n of
// zero gives an empty vector.
std::vector<float> tone(std::size_t n, std::uint32_t rate, double hz = 440.0, double amplitude = 0.4) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate));
  return s;
}

// Reads bytes little-endian from offset at by walking from the highest byte down, so the first
// byte ends up least significant.
std::uint64_t le(std::string_view b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// What a walk over the raw pages of an Ogg stream sees, without libogg.
struct OggWalk {
  // The header-type byte: 0x02 marks the first page and 0x04 the last.
  struct Page {
    std::uint8_t flags = 0;
    std::int64_t granule = 0;
    std::uint32_t serial = 0;
    int segments = 0;
    std::size_t data_bytes = 0;
  };
  std::vector<Page> pages;
  std::vector<std::string> packets;  // whole packets, headers included
};

// Each Ogg page is a 27-byte header and a lacing table with one byte per segment. A lacing value
// below 255 ends a packet, so 255-byte segments are gathered in current across segments and pages.
// The walk stops when under 27 bytes remain, and the check after the loop fails if bytes are left
// over.
OggWalk walk(std::string_view b) {
  OggWalk w;
  std::string current;
  std::size_t at = 0;
  while (at + 27 <= b.size()) {
    EXPECT_EQ(b.substr(at, 4), "OggS");
    OggWalk::Page p;
    p.flags = static_cast<std::uint8_t>(b[at + 5]);
    p.granule = static_cast<std::int64_t>(le(b, at + 6, 8));
    p.serial = static_cast<std::uint32_t>(le(b, at + 14, 4));
    p.segments = static_cast<unsigned char>(b[at + 26]);
    std::size_t data = at + 27 + static_cast<std::size_t>(p.segments);
    for (int i = 0; i < p.segments; ++i) {
      const auto lacing = static_cast<unsigned char>(b[at + 27 + static_cast<std::size_t>(i)]);
      current.append(b.substr(data, lacing));
      data += lacing;
      p.data_bytes += lacing;
      if (lacing < 255) w.packets.push_back(std::exchange(current, {}));
    }
    w.pages.push_back(p);
    at = data;
  }
  EXPECT_EQ(at, b.size());
  return w;
}

// 32-bit FNV-1a over both header packets, with a zero hash mapped to 1; the layout test expects
// every page serial to equal this value.
std::uint32_t fnv1a(std::string_view a, std::string_view b) {
  std::uint32_t h = 2166136261u;
  for (std::string_view part : {a, b}) {
    for (unsigned char c : part) h = (h ^ c) * 16777619u;
  }
  return h ? h : 1;
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The program's exit status and everything it printed.
std::pair<int, std::string> run_output(const std::vector<std::string>& argv, const fs::path& log) {
  // The old log is removed first, so a program that writes nothing cannot leave a stale log to be
  // read.
  std::error_code ec;
  fs::remove(log, ec);
  const int status = test_audio::run_to_log(argv, log.string());
  std::ifstream in(log);
  return {status, std::string(std::istreambuf_iterator<char>(in), {})};
}

// Loads the WAV through the simulated audio device and returns its 16-bit samples, optionally
// reporting the sample rate. A load failure is recorded as a test failure and gives an empty
// vector.
std::vector<std::int16_t> read_pcm16(const fs::path& wav, std::uint32_t* rate = nullptr) {
  auto device = platform::sim::device_from_wav("wav", wav);
  EXPECT_TRUE(device.has_value()) << (device ? "" : device.error());
  if (!device) return {};
  if (rate) *rate = device->config.sample_rate;
  return std::get<std::vector<std::int16_t>>(device->signal.samples);
}

double rms(std::span<const float> s) {
  double sum = 0;
  for (float x : s) sum += static_cast<double>(x) * x;
  // An empty span gives 0 instead of dividing by zero.
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(OggOpusRecording, LayoutOfTwoSecondsAt16kHzAndOfNothing) {
  struct Case {
    std::size_t samples;
    std::size_t audio_packets;
    std::int64_t final_granule;
  };
  // Granules count 48 kHz samples plus the 312-sample pre-skip: 32000 samples at 16 kHz are 96000,
  // plus 312 gives 96312. At 960 per 20 ms packet, covering that takes 101 packets. Empty input
  // still gives one packet and ends at 312.
  for (const Case c : {Case{32000, 101, 96312}, Case{0, 1, 312}}) {
    SCOPED_TRACE(c.samples);
    auto bytes = encode_ogg_opus(tone(c.samples, 16000), 16000);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const OggWalk w = walk(*bytes);
    ASSERT_GE(w.pages.size(), 3u);
    ASSERT_EQ(w.packets.size(), 2 + c.audio_packets);

    const std::string& head = w.packets[0];
    // OpusHead fields in order: version 1, one channel, pre-skip 312, input rate 16000, output
    // gain 0 and mapping family 0.
    ASSERT_EQ(head.size(), 19u);
    EXPECT_EQ(head.substr(0, 8), "OpusHead");
    EXPECT_EQ(head[8], 1);
    EXPECT_EQ(head[9], 1);
    EXPECT_EQ(le(head, 10, 2), 312u);
    EXPECT_EQ(le(head, 12, 4), 16000u);
    EXPECT_EQ(le(head, 16, 2), 0u);
    EXPECT_EQ(head[18], 0);
    EXPECT_EQ(w.packets[1].substr(0, 8), "OpusTags");

    // Each header alone on its page at granule 0; one serial; the last page ends the stream.
    EXPECT_EQ(w.pages[0].flags, 0x02);
    EXPECT_EQ(w.pages[0].segments, 1);
    EXPECT_EQ(w.pages[1].granule, 0);
    EXPECT_EQ(w.pages[1].flags, 0x00);
    for (const auto& p : w.pages) EXPECT_EQ(p.serial, fnv1a(w.packets[0], w.packets[1]));
    EXPECT_EQ(w.pages.back().flags & 0x04, 0x04);
    EXPECT_EQ(w.pages.back().granule, c.final_granule);
    // Every 20 ms packet but the last advances the granule by 960.
    for (std::size_t i = 2; i + 1 < w.pages.size(); ++i) EXPECT_EQ(w.pages[i].granule % 960, 0);

    auto back = decode_recording_file(*bytes, false);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->sample_rate, 16000u);
    EXPECT_EQ(back->samples.size(), c.samples);
  }
}

TEST(OggOpusRecording, PagesCloseAt4096BytesOfPacketData) {
  // Noise at 32 kbit/s: 80-byte packets, so a page holds 4096 bytes and one packet more at most.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> s(48000 * 20);
  for (float& x : s) x = noise(rng);
  auto bytes = encode_ogg_opus(s, 48000);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const OggWalk w = walk(*bytes);
  ASSERT_GT(w.pages.size(), 4u);
  // Header pages and the last page are skipped; every other page closes only once its packet data
  // reaches 4096 bytes.
  for (std::size_t i = 2; i + 1 < w.pages.size(); ++i) {
    EXPECT_GE(w.pages[i].data_bytes, 4096u);
    EXPECT_LT(w.pages[i].data_bytes, 4096u + 7662u);
  }
}

TEST(OggOpusRecording, EveryOpusRateReadsBackAtItsRate) {
  for (std::uint32_t rate : {8000u, 12000u, 16000u, 24000u, 48000u}) {
    SCOPED_TRACE(rate);
    // Three quarters of a second plus 7 samples, so the length is not a whole number of frames. At
    // 8000 Hz n is 6007, and the final granule is 312 + 6*6007 = 36354.
    const std::size_t n = rate * 3 / 4 + 7;
    auto bytes = encode_recording(tone(n, rate, 300), rate, false);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->format, Format::Opus);
    EXPECT_EQ(walk(bytes->bytes).pages.back().granule, static_cast<std::int64_t>(312 + 48000 / rate * n));
    auto back = decode_recording_file(bytes->bytes, false);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->sample_rate, rate);
    EXPECT_EQ(back->samples.size(), n);
  }
}

TEST(OggOpusRecording, SpeechComesBackAlignedAndAtItsLevel) {
  if (!test_audio::have_program("espeak-ng") || !test_audio::have_program("sox")) {
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  }
  test_audio::TempDir dir;
  const fs::path spoken = dir.path() / "spoken.wav";
  const fs::path wav16k = dir.path() / "16k.wav";
  ASSERT_TRUE(test_audio::speak_to_wav("Please send the quarterly report to the whole team today.", spoken));
  ASSERT_EQ(test_audio::run({"sox", spoken.string(), "-r", "16000", wav16k.string()}), 0);
  const std::vector<std::int16_t> pcm = read_pcm16(wav16k);
  ASSERT_GT(pcm.size(), 16000u);
  std::vector<float> in(pcm.size());
  // Scaling by 1/32768 puts the 16-bit samples in [-1, 1).
  for (std::size_t i = 0; i < pcm.size(); ++i) in[i] = pcm[i] / 32768.0f;

  auto bytes = encode_ogg_opus(in, 16000);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto back = decode_ogg_opus(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->samples.size(), in.size());

  // The best match of the two signals is at no shift at all.
  auto correlation = [&](int lag) {
    double sum = 0;
    for (std::size_t i = 200; i + 200 < in.size(); ++i) sum += in[i] * back->samples[i + static_cast<std::size_t>(lag)];
    return sum;
  };
  int best = 0;
  for (int lag = -40; lag <= 40; ++lag) {
    if (correlation(lag) > correlation(best)) best = lag;
  }
  EXPECT_EQ(best, 0);
  // The decoded level must stay within 1 dB of the input.
  const double db = 20 * std::log10(rms(back->samples) / rms(in));
  EXPECT_LT(std::abs(db), 1.0) << db << " dB";
}

TEST(OggOpusRecording, IndependentReadersAgreeAndOpusencFilesDecode) {
  if (!test_audio::have_program("opusinfo") || !test_audio::have_program("opusenc") ||
      !test_audio::have_program("sox")) {
    GTEST_SKIP() << "opus-tools or sox is not installed";
  }
  test_audio::TempDir dir;
  const std::size_t n = 16000 * 3 + 123;
  auto bytes = encode_ogg_opus(tone(n, 16000), 16000);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const fs::path ours = dir.path() / "ours.opus";
  write_file(ours, *bytes);

  auto [status, said] = run_output({"opusinfo", ours.string()}, dir.path() / "opusinfo.log");
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
  // "WARNING" does not contain "arning", so the two checks together catch both the upper-case and
  // capitalized spellings.
  EXPECT_EQ(said.find("arning"), std::string::npos) << said;

  int err = 0;
  OggOpusFile* of = op_open_memory(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), &err);
  ASSERT_NE(of, nullptr) << err;
  // op_pcm_total counts 48 kHz samples, three for each 16 kHz input sample.
  EXPECT_EQ(op_pcm_total(of, -1), static_cast<ogg_int64_t>(3 * n));
  op_free(of);

  // A file of another writer, with its own pre-skip, serial and pages.
  const fs::path wav = dir.path() / "in.wav";
  const fs::path theirs = dir.path() / "theirs.opus";
  ASSERT_EQ(test_audio::run({"sox", "-n", "-r", "16000", "-b", "16", "-c", "1", wav.string(), "synth", "1.2345",
                             "sine", "500"}),
            0);
  // The expected length comes from the WAV that sox wrote, which becomes opusenc's input.
  const std::size_t wav_samples = read_pcm16(wav).size();
  ASSERT_EQ(test_audio::run({"opusenc", "--quiet", wav.string(), theirs.string()}), 0);
  std::ifstream in(theirs, std::ios::binary);
  const std::string theirs_bytes((std::istreambuf_iterator<char>(in)), {});
  auto back = decode_recording_file(theirs_bytes, false);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->sample_rate, 16000u);
  EXPECT_EQ(back->samples.size(), wav_samples);
}

TEST(FlacRecording, PassesTheReferenceToolsWithFixedBlocksAndTheSampleTable) {
  if (!test_audio::have_program("flac") || !test_audio::have_program("metaflac")) {
    GTEST_SKIP() << "flac is not installed";
  }
  test_audio::TempDir dir;
  std::vector<float> s = tone(10000, 44100);
  // Values out of range, NaN, zero and the edges are placed first; they come back as 32767,
  // -32767, 32766, 0, 0 and -32767.
  const std::vector<float> table = {1.5f, -1.2f, 0.99999f, std::numeric_limits<float>::quiet_NaN(), 0.0f, -1.0f};
  s.insert(s.begin(), table.begin(), table.end());
  auto bytes = encode_recording(s, 44100, false);  // not an Opus rate
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(bytes->format, Format::Flac);
  const fs::path file = dir.path() / "r.flac";
  write_file(file, bytes->bytes);

  auto [tested, test_log] = run_output({"flac", "-t", "-s", file.string()}, dir.path() / "t.log");
  EXPECT_EQ(tested, 0) << test_log;
  auto [status, info] = run_output({"metaflac", "--show-total-samples", "--show-min-blocksize",
                                    "--show-max-blocksize", "--show-sample-rate", "--show-bps", "--show-channels",
                                    file.string()},
                                   dir.path() / "m.log");
  EXPECT_EQ(status, 0);
  // 10000 tone samples plus the 6 table samples make 10006, in fixed 4096-sample blocks of 16-bit
  // mono at 44100 Hz.
  EXPECT_EQ(info, "10006\n4096\n4096\n44100\n16\n1\n");

  const fs::path wav = dir.path() / "r.wav";
  ASSERT_EQ(test_audio::run({"flac", "-d", "-s", "-o", wav.string(), file.string()}), 0);
  std::uint32_t rate = 0;
  const auto pcm = read_pcm16(wav, &rate);
  EXPECT_EQ(rate, 44100u);
  ASSERT_EQ(pcm.size(), 10006u);
  EXPECT_EQ(std::vector<std::int16_t>(pcm.begin(), pcm.begin() + 6),
            (std::vector<std::int16_t>{32767, -32767, 32766, 0, 0, -32767}));

  auto back = decode_recording_file(bytes->bytes, true);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->sample_rate, 44100u);
  ASSERT_EQ(back->samples.size(), 10006u);
  // Reading back divides by 32768, so the clamped 32767 becomes 32767/32768, and NaN reads as 0.
  EXPECT_FLOAT_EQ(back->samples[0], 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(back->samples[3], 0.0f);
}

TEST(RecordingCodecs, FlacFlagAndRateChooseTheFormat) {
  struct Case {
    std::uint32_t rate;
    bool flac;
    Format written;
  };
  // The flac flag forces FLAC, and rates Opus cannot carry (44100, 22050) fall back to FLAC
  // without it.
  for (const Case c : {Case{16000, false, Format::Opus}, Case{16000, true, Format::Flac},
                       Case{44100, false, Format::Flac}, Case{22050, false, Format::Flac}}) {
    SCOPED_TRACE(c.rate);
    auto bytes = encode_recording(tone(500, c.rate), c.rate, c.flac);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->format, c.written);
  }
  // A rate of 0 fails when the FLAC encoder is set up; rfind at position 0 checks the error text
  // only for its prefix.
  auto bad = encode_recording(tone(10, 16000), 0, true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("flac config: ", 0), 0u) << bad.error();
}

// Cut files and flipped bytes give an error or fewer samples, never more and
// never a fault (the sanitizers watch).
TEST(RecordingCodecs, DamagedFilesDecodeToAnErrorOrFewerSamples) {
  // The fixed seed repeats the same cuts each run; every third cut also has one byte XORed with
  // 0x5a.
  const std::size_t n = 16000 * 2;
  std::mt19937 rng(11);
  for (const bool flac : {false, true}) {
    SCOPED_TRACE(flac ? "flac" : "opus");
    auto bytes = encode_recording(tone(n, 16000), 16000, flac);
    ASSERT_TRUE(bytes.has_value());
    std::uniform_int_distribution<std::size_t> cut(0, bytes->bytes.size() - 1);
    for (int i = 0; i < 60; ++i) {
      std::string damaged = bytes->bytes.substr(0, cut(rng));
      if (i % 3 == 2 && !damaged.empty()) damaged[cut(rng) % damaged.size()] ^= 0x5a;
      auto back = decode_recording_file(damaged, flac);
      if (back) {
        EXPECT_LE(back->samples.size(), n);
      }
    }
    // Both an empty input and plain text must give an error in both formats.
    EXPECT_FALSE(decode_recording_file("", flac).has_value());
    EXPECT_FALSE(decode_recording_file("not audio at all", flac).has_value());
  }
}

}  // namespace
}  // namespace dikto::history::recording
