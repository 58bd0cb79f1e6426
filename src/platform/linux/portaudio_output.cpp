/*
 * Decodes sounds from memory with libsndfile and plays them through PortAudio's blocking write
 * interface on the default output device. Both libraries are loaded on first use.
 * open_default_stream initialises PortAudio and picks the device's channel count and rate, and the
 * stream it returns terminates that initialisation when destroyed. Each sink opens and starts one
 * PortAudio stream; play_to_end converts a sound to that layout, writes it in chunks and then
 * waits for playback to finish. PortAudio calls outside play_to_end run under the shared PortAudio
 * lock.
 */
#include "platform/linux/portaudio_output.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/shared_library.hpp"
#include "platform/linux/portaudio_devices.hpp"
#include "platform/linux/portaudio_library.hpp"

namespace dikto::platform::linux_backend {
namespace {

// The functions of the sound file library, loaded when a sound is first
// decoded.
#define DIKTO_SNDFILE_FUNCTIONS(X) \
  X(close, sf_close) \
  X(error, sf_error) \
  X(open_virtual, sf_open_virtual) \
  X(readf_float, sf_readf_float) \
  X(strerror, sf_strerror)

struct SndFile {
  DIKTO_SNDFILE_FUNCTIONS(DIKTO_LIBRARY_FIELD)
};

// Loaded once; later calls return the same result, including a failure.
const Result<SndFile>& loaded_sndfile() {
  static const Result<SndFile> loaded =
      load_functions<SndFile>("libsndfile.so.1", [](const SharedLibrary& library, SndFile& api) -> Status {
        DIKTO_SNDFILE_FUNCTIONS(DIKTO_LIBRARY_BIND)
        return ok();
      });
  return loaded;
}

// The library's functions, once loaded_sndfile() has them.
const SndFile& sndfile() { return *loaded_sndfile(); }

// --- decoding from memory --------------------------------------------------------

struct MemoryFile {
  // The encoded bytes are viewed, not copied, so they must outlive the decoding. pos always stays
  // within [0, size].
  std::span<const std::byte> data;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->data.size()); }

// Any whence other than SEEK_SET or SEEK_CUR counts from the end. Example: with size 100 and pos
// 40, SEEK_CUR −50 clamps to 0 and SEEK_END +10 clamps to 100.
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(m->data.size());
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : size;
  m->pos = std::clamp<sf_count_t>(base + offset, 0, size);
  return m->pos;
}

// Reads at most what is left. Example: with 100 bytes and pos 90, a count of 32 copies 10 bytes
// and returns 10.
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  const auto left = static_cast<sf_count_t>(m->data.size()) - m->pos;
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, left);
  if (n > 0) std::memcpy(ptr, m->data.data() + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}

// The file is opened for reading only, so a write never stores anything.
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// --- playback ----------------------------------------------------------------------

class PaSink final : public OutputSink {
 public:
  // Takes over the started stream from create_sink and closes it when destroyed.
  PaSink(PaStream* stream, std::uint16_t channels, std::uint32_t rate)
      : stream_(stream), channels_(channels), rate_(rate) {}
  ~PaSink() override {
    std::lock_guard lock(portaudio_mutex());
    portaudio().CloseStream(stream_);
  }

  Status play_to_end(const DecodedSound& sound) override {
    // Converted first, because the stream was opened with the device's channel count and rate.
    const DecodedSound out = convert_sound(sound, channels_, rate_);
    // Example: 2500 frames are written as 1024, 1024 and 452; each chunk starts at sample at ×
    // channels of the interleaved buffer.
    constexpr std::size_t kChunkFrames = 1024;
    const std::size_t frames = out.frames();
    for (std::size_t at = 0; at < frames; at += kChunkFrames) {
      const std::size_t n = std::min(kChunkFrames, frames - at);
      const PaError err = portaudio().WriteStream(stream_, out.samples.data() + at * channels_, n);
      // An underflow only means the device waited for us; the rest still plays.
      if (err != paNoError && err != paOutputUnderflowed) return fail(portaudio_error_text(err));
    }
    // Returns once every buffer handed over has been played.
    const PaError err = portaudio().StopStream(stream_);
    if (err != paNoError) return fail(portaudio_error_text(err));
    return ok();
  }

 private:
  PaStream* stream_;
  std::uint16_t channels_;
  std::uint32_t rate_;
};

class PaOutputStream final : public OutputStream {
 public:
  // Holds the initialisation made by open_default_stream; the destructor ends it.
  PaOutputStream(PaDeviceIndex device, std::uint16_t channels, std::uint32_t rate, PaTime latency)
      : device_(device), channels_(channels), rate_(rate), latency_(latency) {}
  ~PaOutputStream() override {
    std::lock_guard lock(portaudio_mutex());
    portaudio().Terminate();
  }

  // Each sink gets its own stream on the same device, with 32-bit float samples to match
  // DecodedSound and no callback, so play_to_end writes to it blocking.
  Result<std::unique_ptr<OutputSink>> create_sink() override {
    std::lock_guard lock(portaudio_mutex());
    PaStreamParameters params{};
    params.device = device_;
    params.channelCount = channels_;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = latency_;
    PaStream* stream = nullptr;
    PaError err = portaudio().OpenStream(&stream, nullptr, &params, rate_, paFramesPerBufferUnspecified,
                                         paNoFlag, nullptr, nullptr);
    if (err != paNoError) return fail(portaudio_error_text(err));
    err = portaudio().StartStream(stream);
    // A stream that does not start is closed here, because no sink will own it.
    if (err != paNoError) {
      portaudio().CloseStream(stream);
      return fail(portaudio_error_text(err));
    }
    return std::make_unique<PaSink>(stream, channels_, rate_);
  }

 private:
  PaDeviceIndex device_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  PaTime latency_;
};

class PortAudioOutput final : public AudioOutput {
 public:
  Result<std::unique_ptr<OutputStream>> open_default_stream() override {
    std::lock_guard lock(portaudio_mutex());
    // Each call starts PortAudio once more. When no output device is found, that start is undone
    // before returning; otherwise the returned stream owns it.
    if (auto started = start_portaudio(); !started) return fail("Audio system unavailable: ", started.error());
    const PaDeviceIndex device = portaudio().GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : portaudio().GetDeviceInfo(device);
    if (info == nullptr || info->maxOutputChannels <= 0) {
      portaudio().Terminate();
      return fail("No default output device available");
    }
    // Example: a 6-channel device is fed stereo, and a default rate of 48000.0 Hz becomes 48000.
    const auto channels = static_cast<std::uint16_t>(std::clamp(info->maxOutputChannels, 1, 2));
    const auto rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
    return std::make_unique<PaOutputStream>(device, channels, rate, info->defaultHighOutputLatency);
  }

  Result<DecodedSound> decode(std::span<const std::byte> bytes) override { return decode_sound(bytes); }
};

}  // namespace

std::shared_ptr<AudioOutput> make_portaudio_output() { return std::make_shared<PortAudioOutput>(); }

Result<DecodedSound> decode_sound(std::span<const std::byte> bytes) {
  // The first call loads libsndfile; if loading failed, every call reports that failure.
  if (!loaded_sndfile()) return fail("Cannot decode sounds: ", loaded_sndfile().error());
  MemoryFile file{bytes};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  SNDFILE* sf = sndfile().open_virtual(&io, SFM_READ, &info, &file);
  // With no handle, sf_strerror gives the text of the open that failed.
  if (sf == nullptr) return fail(sndfile().strerror(nullptr));
  DecodedSound sound;
  sound.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  sound.channels = static_cast<std::uint16_t>(info.channels);
  // Checked before the chunk buffer is sized from the channel count.
  if (info.channels <= 0 || info.samplerate <= 0) {
    sndfile().close(sf);
    return fail("Sound data has no channels or no sample rate");
  }
  // Read in chunks: the header's frame count is not trusted for the allocation.
  constexpr sf_count_t kChunkFrames = 4096;
  std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames * info.channels));
  for (;;) {
    const sf_count_t n = sndfile().readf_float(sf, chunk.data(), kChunkFrames);
    // A result of 0 frames means end of data or an error; sf_error below tells the two apart.
    if (n <= 0) break;
    sound.samples.insert(sound.samples.end(), chunk.begin(), chunk.begin() + n * info.channels);
  }
  const int err = sndfile().error(sf);
  // The text is taken before close, which frees the handle it comes from.
  std::string err_text = err != SF_ERR_NO_ERROR ? sndfile().strerror(sf) : "";
  sndfile().close(sf);
  if (!err_text.empty()) return fail(err_text);
  return sound;
}

DecodedSound convert_sound(const DecodedSound& sound, std::uint16_t channels, std::uint32_t sample_rate) {
  DecodedSound out{{}, sample_rate, channels};
  const std::size_t in_frames = sound.frames();
  // Empty input or any zero count gives an empty sound that carries the requested layout.
  if (in_frames == 0 || channels == 0 || sample_rate == 0 || sound.sample_rate == 0) return out;
  // One channel layout change per frame: equal counts copy, mono fans out,
  // several channels to mono are averaged, otherwise the first ones are kept.
  auto sample_of = [&](std::size_t frame, std::uint16_t ch) -> float {
    const float* f = sound.samples.data() + frame * sound.channels;
    if (sound.channels == channels) return f[ch];
    if (sound.channels == 1) return f[0];
    if (channels == 1) {
      float sum = 0;
      for (std::uint16_t c = 0; c < sound.channels; ++c) sum += f[c];
      return sum / static_cast<float>(sound.channels);
    }
    // Example: stereo to 4 channels keeps channels 0 and 1 and leaves 2 and 3 silent; 4 channels
    // to stereo keeps the first two.
    return ch < sound.channels ? f[ch] : 0.0f;
  };
  // Input frames advanced per output frame. Example: 48000 to 16000 Hz gives step 3, so 10 input
  // frames give floor(9 / 3) + 1 = 4 output frames at input positions 0, 3, 6 and 9.
  const double step = static_cast<double>(sound.sample_rate) / sample_rate;
  const auto out_frames = static_cast<std::size_t>(std::floor(static_cast<double>(in_frames - 1) / step)) + 1;
  out.samples.resize(out_frames * channels);
  for (std::size_t i = 0; i < out_frames; ++i) {
    const double pos = static_cast<double>(i) * step;
    const auto i0 = static_cast<std::size_t>(pos);
    // Clamped so that the last position never reads past the final frame; there the frame is its
    // own neighbour.
    const std::size_t i1 = std::min(i0 + 1, in_frames - 1);
    const auto t = static_cast<float>(pos - static_cast<double>(i0));
    for (std::uint16_t ch = 0; ch < channels; ++ch) {
      const float a = sample_of(i0, ch);
      const float b = sample_of(i1, ch);
      // Linear interpolation. Example: 16000 to 48000 Hz gives step 1/3, so output frame 1 is two
      // thirds of input frame 0 plus one third of input frame 1.
      out.samples[i * channels + ch] = a + (b - a) * t;
    }
  }
  return out;
}

}  // namespace dikto::platform::linux_backend
