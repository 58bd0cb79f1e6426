/*
 * Simulated capture devices: SimAudioDevices keeps a locked list of shared SimDevice objects and a
 * default, and each SimDevice builds streams that replay its spec's samples. A built stream is an
 * Owned wrapper that holds the device, so the spec the SimStream refers to stays alive, and the
 * SimStream, whose play() starts one thread that cuts the samples into packets, paces them by the
 * clock and calls the typed data callback. All devices and streams share one Counters block that
 * counts built and open streams. device_from_wav fills a spec from a WAV file's format and data
 * chunks.
 */
#include "platform/sim/sim_audio_devices.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <thread>

namespace dikto::platform::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The cases follow the order of SampleData's alternatives (float, int16, uint16); reordering the
// variant breaks this mapping.
SampleFormat format_of(const SampleData& data) {
  switch (data.index()) {
    case 0: return SampleFormat::F32;
    case 1: return SampleFormat::I16;
    default: return SampleFormat::U16;
  }
}

class SimStream final : public InputStream {
 public:
  SimStream(const SimDeviceSpec& spec, std::uint32_t rate, std::uint16_t channels, DataCallback on_data,
            ErrorCallback on_error, std::shared_ptr<SimAudioDevices::Counters> counters)
      : spec_(spec),
        rate_(rate),
        channels_(std::max<std::uint16_t>(channels, 1)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        counters_(std::move(counters)) {
    // open counts live streams: up here, down in the destructor.
    counters_->open.fetch_add(1);
  }

  ~SimStream() override {
    {
      // stop_ is set under the lock and then notified, so a thread asleep in wait_until wakes at
      // once instead of waiting for its deadline.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The count drops only after the thread has been joined.
    counters_->open.fetch_sub(1);
  }

  Status play() override {
    if (spec_.play_error) return fail(*spec_.play_error);
    // At most one thread per stream: once started, the thread stays joinable until the destructor,
    // so a second play() does nothing and returns ok. The play_error is checked on every call.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    return ok();
  }

 private:
  // Waits until the given instant; false when the stream is being dropped.
  bool wait_until(Clock::time_point when) {
    std::unique_lock lock(mu_);
    // The predicate result is negated: true means the deadline passed with no stop request.
    return !cv_.wait_until(lock, when, [this] { return stop_; });
  }
  bool stopping() {
    std::lock_guard lock(mu_);
    return stop_;
  }

  void run() {
    // Without packet_frames, a packet is 10 ms of frames; at 48000 Hz that is 480 frames, and with
    // 2 channels 960 samples.
    const std::uint32_t frames =
        spec_.signal.packet_frames != 0 ? spec_.signal.packet_frames : std::max<std::uint32_t>(rate_ / 100, 1);
    const std::size_t packet = static_cast<std::size_t>(frames) * channels_;
    const auto start = Clock::now();
    std::size_t sent_frames = 0;
    std::size_t packets = 0;
    bool delivering = true;
    std::visit(
        [&](const auto& samples) {
          using T = typename std::decay_t<decltype(samples)>::value_type;
          // Null when the callback's sample type differs from the samples' type; packets are then
          // still counted and the scripted error still fires, but nothing is delivered.
          const auto* callback = std::get_if<std::function<void(std::span<const T>)>>(&on_data_);
          for (std::size_t pos = 0; delivering && pos < samples.size(); pos += packet) {
            if (spec_.signal.speed > 0) {
              // Each packet is due at start + frames already sent / rate / speed seconds; the
              // first at start itself. Example: after 4800 frames at 48000 Hz and speed 2.0, the
              // next is due 0.05 s after start.
              const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                           static_cast<double>(sent_frames) / rate_ / spec_.signal.speed));
              if (!wait_until(due)) return;
            } else if (stopping()) {
              return;
            }
            // The last packet may be shorter than the others.
            const std::size_t n = std::min(packet, samples.size() - pos);
            if (callback != nullptr && *callback) (*callback)(std::span<const T>(samples.data() + pos, n));
            // Integer division: a trailing partial frame does not count.
            sent_frames += n / channels_;
            ++packets;
            // Fires once, on the packet whose count equals the setting; without stop_after_error
            // the packets go on after it.
            if (spec_.error_after_packets && packets == *spec_.error_after_packets) {
              if (on_error_) on_error_(spec_.stream_error_text);
              if (spec_.stop_after_error) delivering = false;
            }
          }
        },
        spec_.signal.samples);
    // The script is over: stay open, silent, until dropped.
  }

  // A reference into the SimDevice's spec; it stays valid because Owned keeps the device alive
  // until the stream is gone.
  const SimDeviceSpec& spec_;
  std::uint32_t rate_;
  std::uint16_t channels_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::shared_ptr<SimAudioDevices::Counters> counters_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  bool stop_ = false;
  std::thread thread_;
};

// The stream keeps its device alive, so the description it reads cannot go away.
class SimDevice final : public InputDevice, public std::enable_shared_from_this<SimDevice> {
 public:
  SimDevice(SimDeviceSpec spec, std::shared_ptr<SimAudioDevices::Counters> counters)
      : spec_(std::move(spec)), counters_(std::move(counters)) {}

  Result<std::string> name() const override {
    if (spec_.name_error) return fail(*spec_.name_error);
    return spec_.name;
  }

  Result<InputConfig> default_input_config() const override {
    if (spec_.config_error) return fail(*spec_.config_error);
    return spec_.config;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                          ErrorCallback on_error) override {
    if (spec_.build_error) return fail(*spec_.build_error);
    if (config.sample_rate == 0) return fail("Invalid stream configuration: sample rate 0");
    // Maps the callback's alternative to a format in the same order as format_of. The device's
    // configured format and the signal's sample type must both match it; for example, an I16
    // callback on a float WAV device fails.
    const SampleFormat wanted = on_data.index() == 0 ? SampleFormat::F32
                                : on_data.index() == 1 ? SampleFormat::I16
                                                       : SampleFormat::U16;
    if (wanted != spec_.config.sample_format || wanted != format_of(spec_.signal.samples))
      return fail("Sample format not supported by the device");
    // Only builds that pass every check are counted.
    counters_->built.fetch_add(1);
    struct Owned final : InputStream {
      std::shared_ptr<const SimDevice> device;
      std::unique_ptr<SimStream> stream;
      Status play() override { return stream->play(); }
      // Drops the stream, which joins its thread, before the device pointer is released.
      ~Owned() override { stream.reset(); }
    };
    auto owned = std::make_unique<Owned>();
    // Needs the SimDevice to be owned by a shared_ptr, which add_device and set_unlisted_default
    // ensure with make_shared.
    owned->device = shared_from_this();
    owned->stream = std::make_unique<SimStream>(spec_, config.sample_rate, config.channels, std::move(on_data),
                                                std::move(on_error), counters_);
    return std::unique_ptr<InputStream>(std::move(owned));
  }

 private:
  SimDeviceSpec spec_;
  std::shared_ptr<SimAudioDevices::Counters> counters_;
};

template <class T>
T read_le(const unsigned char* p) {
  T v{};
  std::memcpy(&v, p, sizeof v);  // x86-64 and ARM Linux are little-endian
  return v;
}

}  // namespace

Result<SimDeviceSpec> device_from_wav(std::string name, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Cannot open WAV file: ", path.string());
  // The whole file is read into memory.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto bad = [&](std::string_view why) { return fail(std::string("Invalid WAV file ") + path.string() + ": ", why); };
  // Bytes 4 to 7, the RIFF size, are not checked.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return bad("not a RIFF WAVE file");

  std::uint16_t encoding = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool have_format = false;
  std::size_t pos = 12;
  // Each chunk is a 4-byte id, a 4-byte little-endian size and a body; the loop stops once a full
  // 8-byte header no longer fits.
  while (pos + 8 <= bytes.size()) {
    const std::uint32_t size = read_le<std::uint32_t>(&bytes[pos + 4]);
    const std::size_t body = pos + 8;
    // Writers that stream to a pipe leave the size open: take what is there.
    const std::size_t avail = std::min<std::size_t>(size, bytes.size() - body);
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0) {
      // The fields read are the encoding at offset 0, channels at 2, rate at 4 and bits per sample
      // at 14; the bytes in between are skipped.
      if (avail < 16) return bad("format chunk too short");
      encoding = read_le<std::uint16_t>(&bytes[body]);
      channels = read_le<std::uint16_t>(&bytes[body + 2]);
      rate = read_le<std::uint32_t>(&bytes[body + 4]);
      bits = read_le<std::uint16_t>(&bytes[body + 14]);
      // For the tag 0xFFFE with a chunk of at least 26 bytes, the encoding is taken from offset 24
      // instead.
      if (encoding == 0xFFFE && avail >= 26) encoding = read_le<std::uint16_t>(&bytes[body + 24]);
      have_format = true;
    } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      // Only the first data chunk is used, so a format chunk that follows it is never read.
      if (!have_format) return bad("data before format");
      if (channels == 0 || rate == 0) return bad("no channels or no sample rate");
      SimDeviceSpec spec;
      spec.name = std::move(name);
      spec.config.sample_rate = rate;
      spec.config.channels = channels;
      // Encoding 1 is PCM and 3 is IEEE float; other encodings and sizes are refused.
      if (encoding == 1 && bits == 16) {
        // A trailing odd byte is dropped; for example, avail 7 gives 3 samples.
        std::vector<std::int16_t> s(avail / 2);
        std::memcpy(s.data(), &bytes[body], s.size() * 2);
        spec.config.sample_format = SampleFormat::I16;
        spec.signal.samples = std::move(s);
      } else if (encoding == 3 && bits == 32) {
        std::vector<float> s(avail / 4);
        std::memcpy(s.data(), &bytes[body], s.size() * 4);
        spec.config.sample_format = SampleFormat::F32;
        spec.signal.samples = std::move(s);
      } else {
        return bad("only 16-bit PCM and 32-bit float samples are supported");
      }
      // packet_frames and speed keep their defaults: 10 ms packets in real time.
      return spec;
    }
    // Chunk bodies are padded to an even length, so with avail 5 the next chunk starts at body +
    // 6. A size that overruns the file clamps avail, which ends the loop.
    pos = body + avail + (avail & 1);
  }
  return bad("no data chunk");
}

// One Counters block is shared by the streams of every device.
SimAudioDevices::SimAudioDevices() : shared_(std::make_shared<Counters>()) {}
SimAudioDevices::~SimAudioDevices() = default;

std::size_t SimAudioDevices::add_device(SimDeviceSpec spec) {
  std::lock_guard lock(mu_);
  devices_.push_back(std::make_shared<SimDevice>(std::move(spec), shared_));
  // Positions shift when an earlier device is removed.
  return devices_.size() - 1;
}

void SimAudioDevices::remove_device(std::size_t position) {
  std::lock_guard lock(mu_);
  if (position >= devices_.size()) return;
  // Streams already built keep working, since each one holds its device.
  if (devices_[position] == default_) default_.reset();
  devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(position));
}

void SimAudioDevices::set_default(std::optional<std::size_t> position) {
  std::lock_guard lock(mu_);
  // An out-of-range position clears the default, just as nullopt does.
  default_ = position && *position < devices_.size() ? devices_[*position] : nullptr;
}

void SimAudioDevices::set_unlisted_default(SimDeviceSpec spec) {
  std::lock_guard lock(mu_);
  // Not in devices_, so remove_device never clears it; only set_default or another call here
  // replaces it.
  default_ = std::make_shared<SimDevice>(std::move(spec), shared_);
}

void SimAudioDevices::fail_listing(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  listing_error_ = std::move(error);
}

std::shared_ptr<InputDevice> SimAudioDevices::default_input_device() {
  std::lock_guard lock(mu_);
  return default_;
}

Result<std::vector<std::shared_ptr<InputDevice>>> SimAudioDevices::input_devices() {
  std::lock_guard lock(mu_);
  if (listing_error_) return fail(*listing_error_);
  // A copy of the pointers: later additions and removals do not change a list already returned.
  return devices_;
}

}  // namespace dikto::platform::sim
