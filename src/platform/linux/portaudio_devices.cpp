/*
 * Lists PortAudio's input devices and opens capture streams on them. A shared Backend owns
 * PortAudio's initialisation, counts the open streams and numbers each initialisation with a
 * generation. Every device and stream holds the Backend, so PortAudio is terminated only after the
 * last of them is gone. A device keeps its index together with the generation it was listed in,
 * and after a later re-initialisation it finds its index again by name before any query or stream.
 * Streams pass interleaved samples from PortAudio's callback to the data callback variant, and the
 * variant's alternative also chooses the sample format.
 */
#include "platform/linux/portaudio_devices.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "platform/linux/portaudio_library.hpp"

namespace dikto::platform::linux_backend {
namespace {

// Log target of the warning written when PortAudio cannot start.
constexpr std::string_view kTarget = "dikto_voice::platform::audio";

// Maps a data callback of type std::function<void(std::span<const T>)> to its sample type T, so
// that the callback views PortAudio's buffer with the element type it asked for.
template <class F>
struct CallbackSample;
template <class T>
struct CallbackSample<std::function<void(std::span<const T>)>> {
  using type = T;
};

// PortAudio is initialised when the backend is made. Its device list is fixed
// until it is initialised again, so a listing re-initialises it while no
// stream is open (that is how hot-plugged microphones become visible), except
// the first listing, which takes the list of the initialisation just made;
// devices handed out before that find their index again by name. Every
// PortAudio call that is not part of a running stream happens under the
// process-wide PortAudio lock.
struct Backend {
  // The process-wide PortAudio lock, which sound output shares; the members below are used with it
  // held.
  std::mutex& mu = portaudio_mutex();
  Status started = ok();  // how the last initialisation went
  bool listed = false;    // a listing was made since the backend was
  // Raised by each start, whether it failed or not; a device listed under another value must look
  // its index up again.
  unsigned generation = 0;
  // Streams opened and not yet closed; while any remain, a listing keeps the current
  // initialisation instead of terminating it under them.
  int open_streams = 0;

  Backend() {
    std::lock_guard lock(mu);
    start();
  }
  // Terminates only when the last start succeeded, so each successful Initialize is matched by one
  // Terminate.
  ~Backend() {
    std::lock_guard lock(mu);
    if (started) portaudio().Terminate();
  }
  // A failure is kept in `started` rather than thrown, so later calls report it through usable().
  void start() {
    started = start_portaudio();
    if (!started) log::warn(kTarget, "PortAudio could not start: {}", started.error());
    ++generation;
  }
  Status usable() const {
    if (!started) return fail("Audio system unavailable: ", started.error());
    return ok();
  }
  // Caller holds mu. Example: the first listing only sets `listed`; a second listing with no open
  // stream terminates, starts again and raises generation; with one stream open it reuses the old
  // list.
  void refresh_locked() {
    if (listed && open_streams == 0) {
      if (started) portaudio().Terminate();
      start();
    }
    listed = true;
  }
};

// Example: a device that reports 44100.0 Hz and 8 input channels gives F32, 44100 Hz and 2
// channels; the clamp also turns a count below 1 into 1.
InputConfig config_of(const PaDeviceInfo& info) {
  InputConfig c;
  c.sample_format = SampleFormat::F32;
  c.sample_rate = static_cast<std::uint32_t>(std::lround(info.defaultSampleRate));
  c.channels = static_cast<std::uint16_t>(std::clamp(info.maxInputChannels, 1, 2));
  return c;
}

class PaStreamHandle final : public InputStream {
 public:
  // The channel count is at least 1, so a config asking for 0 channels opens a mono stream.
  PaStreamHandle(std::shared_ptr<Backend> backend, DataCallback on_data, ErrorCallback on_error,
                 std::uint16_t channels)
      : backend_(std::move(backend)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        channels_(std::max<std::uint16_t>(channels, 1)) {}

  // Only a stream that opened was counted. stopping_ is set before the abort so that the finished
  // callback does not report this stop as unexpected.
  ~PaStreamHandle() override {
    if (stream_ == nullptr) return;
    stopping_.store(true);
    std::lock_guard lock(backend_->mu);
    portaudio().AbortStream(stream_);
    portaudio().CloseStream(stream_);
    --backend_->open_streams;
  }

  // build_input_stream calls this with the lock held. The handle itself is the callback's user
  // pointer, and the destructor closes the stream before the handle's members are destroyed.
  Status open(PaDeviceIndex index, std::uint32_t rate, PaSampleFormat format) {
    PaStreamParameters in{};
    in.device = index;
    in.channelCount = channels_;
    in.sampleFormat = format;
    in.suggestedLatency = portaudio().GetDeviceInfo(index)->defaultLowInputLatency;
    const PaError err = portaudio().OpenStream(&stream_, &in, nullptr, rate, paFramesPerBufferUnspecified,
                                               paNoFlag, &PaStreamHandle::callback, this);
    // Reset so that the destructor sees no stream and does not decrement open_streams.
    if (err != paNoError) {
      stream_ = nullptr;
      return fail(portaudio_error_text(err));
    }
    // Counted here so that a listing does not terminate PortAudio under this stream.
    ++backend_->open_streams;
    portaudio().SetStreamFinishedCallback(stream_, &PaStreamHandle::finished);
    return ok();
  }

  Status play() override {
    std::lock_guard lock(backend_->mu);
    const PaError err = portaudio().StartStream(stream_);
    if (err != paNoError) return fail(portaudio_error_text(err));
    return ok();
  }

 private:
  // Runs on PortAudio's real-time thread: nothing may escape into C. A data
  // callback that throws ends the stream, and the reason is reported from the
  // finished callback, off the real-time path.
  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) noexcept {
    auto* self = static_cast<PaStreamHandle*>(user);
    if (input == nullptr) return paContinue;
    // frames counts frames, so the span holds frames × channels interleaved samples; for example,
    // 256 stereo frames are 512 samples.
    const std::size_t n = frames * self->channels_;
    try {
      std::visit(
          [&](auto& cb) {
            using T = typename CallbackSample<std::decay_t<decltype(cb)>>::type;
            // An empty std::function is skipped, not called.
            if (cb) cb(std::span<const T>(static_cast<const T*>(input), n));
          },
          self->on_data_);
    } catch (...) {
      // Set before aborting, because the finished callback reads it to choose its message.
      self->data_failed_.store(true);
      return paAbort;
    }
    return paContinue;
  }

  // Reports a data callback failure first; otherwise it reports only an end that the destructor
  // did not ask for.
  static void finished(void* user) noexcept {
    auto* self = static_cast<PaStreamHandle*>(user);
    if (!self->on_error_) return;
    try {
      if (self->data_failed_.load())
        self->on_error_("The input stream stopped: its data callback failed");
      else if (!self->stopping_.load())
        self->on_error_("The input stream stopped unexpectedly");
    } catch (...) {
      // Nothing can be reported from here.
    }
  }

  std::shared_ptr<Backend> backend_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::uint16_t channels_;
  PaStream* stream_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> data_failed_{false};
};

class PaDevice final : public InputDevice {
 public:
  PaDevice(std::shared_ptr<Backend> backend, PaDeviceIndex index, std::string name)
      : backend_(std::move(backend)), index_(index), generation_(backend_->generation), name_(std::move(name)) {}

  Result<std::string> name() const override { return name_; }

  Result<InputConfig> default_input_config() const override {
    std::lock_guard lock(backend_->mu);
    auto info = resolve_locked();
    if (!info) return fail(info.error());
    return config_of(*info->second);
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                          ErrorCallback on_error) override {
    // The variant alternative fixes the format: 0 is 32-bit float and 1 is signed 16-bit. The
    // callback later reads the buffer as that same type.
    PaSampleFormat format = 0;
    switch (on_data.index()) {
      case 0: format = paFloat32; break;
      case 1: format = paInt16; break;
      default: return fail("Unsigned 16-bit input is not supported by this audio system");
    }
    std::lock_guard lock(backend_->mu);
    auto info = resolve_locked();
    if (!info) return fail(info.error());
    // The handle shares the Backend, so PortAudio stays initialised for as long as the stream
    // lives.
    auto stream = std::make_unique<PaStreamHandle>(backend_, std::move(on_data), std::move(on_error), config.channels);
    if (auto opened = stream->open(info->first, config.sample_rate, format); !opened) return fail(opened.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  // The device's current index and information; after PortAudio was started
  // again the index is looked up by name.
  Result<std::pair<PaDeviceIndex, const PaDeviceInfo*>> resolve_locked() const {
    if (auto usable = backend_->usable(); !usable) return fail(usable.error());
    // In the same generation, the stored index is still valid if it still names a device with
    // input channels.
    if (generation_ == backend_->generation) {
      const PaDeviceInfo* info = portaudio().GetDeviceInfo(index_);
      if (info != nullptr && info->maxInputChannels > 0) return std::pair{index_, info};
    } else {
      const PaDeviceIndex count = portaudio().GetDeviceCount();
      // After a restart, the first input device with the same name wins, and its index and
      // generation are stored, which is why those fields are mutable.
      for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = portaudio().GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0 && info->name != nullptr && name_ == info->name) {
          index_ = i;
          generation_ = backend_->generation;
          return std::pair{i, info};
        }
      }
    }
    return fail("The input device '" + name_ + "' is no longer available");
  }

  std::shared_ptr<Backend> backend_;
  mutable PaDeviceIndex index_;
  mutable unsigned generation_;
  std::string name_;
};

class PortAudioDevices final : public AudioDevices {
 public:
  PortAudioDevices() : backend_(std::make_shared<Backend>()) {}

  // Does not re-initialise, so it answers from the list of the last start. It returns nullptr when
  // PortAudio did not start, when there is no default device, or when that device has no input
  // channel.
  std::shared_ptr<InputDevice> default_input_device() override {
    std::lock_guard lock(backend_->mu);
    if (!backend_->started) return nullptr;
    const PaDeviceIndex index = portaudio().GetDefaultInputDevice();
    if (index == paNoDevice) return nullptr;
    const PaDeviceInfo* info = portaudio().GetDeviceInfo(index);
    if (info == nullptr || info->maxInputChannels <= 0) return nullptr;
    return std::make_shared<PaDevice>(backend_, index, info->name != nullptr ? info->name : "");
  }

  Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() override {
    std::lock_guard lock(backend_->mu);
    // Refreshes before the usable check, so a restart that fails is reported by this listing.
    backend_->refresh_locked();
    if (auto usable = backend_->usable(); !usable) return fail(usable.error());
    const PaDeviceIndex count = portaudio().GetDeviceCount();
    // A negative count is a PortAudio error code.
    if (count < 0) return fail(portaudio_error_text(count));
    std::vector<std::shared_ptr<InputDevice>> out;
    for (PaDeviceIndex i = 0; i < count; ++i) {
      const PaDeviceInfo* info = portaudio().GetDeviceInfo(i);
      // Devices that only output are skipped.
      if (info == nullptr || info->maxInputChannels <= 0) continue;
      out.push_back(std::make_shared<PaDevice>(backend_, i, info->name != nullptr ? info->name : ""));
    }
    return out;
  }

 private:
  std::shared_ptr<Backend> backend_;
};

}  // namespace

// One lock for the whole process, made on first use and shared by input devices and sound output.
std::mutex& portaudio_mutex() {
  static std::mutex mu;
  return mu;
}

// Each backend made here initialises PortAudio once more; PortAudio counts these initialisations.
std::shared_ptr<AudioDevices> make_portaudio_devices() { return std::make_shared<PortAudioDevices>(); }

}  // namespace dikto::platform::linux_backend
