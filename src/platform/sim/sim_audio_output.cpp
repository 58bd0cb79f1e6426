/*
 * Records played sounds for tests: open_default_stream gives a Stream, its create_sink gives a
 * Sink, and each Sink::play_to_end appends a SimPlayed entry, then blocks in SimAudioOutput::play
 * while the script holds. Stream and Sink keep a reference to their SimAudioOutput and use its
 * mutex and condition variable, so it must outlive them.
 */
#include "platform/sim/sim_audio_output.hpp"

namespace dikto::platform::sim {

class SimAudioOutput::Sink final : public OutputSink {
 public:
  explicit Sink(SimAudioOutput& owner) : owner_(owner) {}
  ~Sink() override {
    std::lock_guard lock(owner_.mu_);
    // Only a sink that has played something marks an entry, and only the entry of its latest play.
    if (index_) owner_.played_[*index_].sink_released = true;
  }
  Status play_to_end(const DecodedSound& sound) override {
    {
      std::lock_guard lock(owner_.mu_);
      // bytes is the size from the most recent decode call, which need not be the decode of this
      // sound.
      index_ = owner_.played_.size();
      owner_.played_.push_back({owner_.last_decoded_bytes_, sound, false, false});
      // Wakes wait_for_plays, which counts a sound once it is recorded, before it has finished.
      owner_.cv_.notify_all();
    }
    // Called after the lock scope has closed, since play takes the same lock itself.
    return owner_.play(*index_);
  }

 private:
  SimAudioOutput& owner_;
  std::optional<std::size_t> index_;
};

class SimAudioOutput::Stream final : public OutputStream {
 public:
  explicit Stream(SimAudioOutput& owner) : owner_(owner) {}
  ~Stream() override {
    std::lock_guard lock(owner_.mu_);
    --owner_.streams_open_;
  }
  Result<std::unique_ptr<OutputSink>> create_sink() override {
    std::lock_guard lock(owner_.mu_);
    if (owner_.script_.sink_error) return fail(*owner_.script_.sink_error);
    return std::make_unique<Sink>(owner_);
  }

 private:
  SimAudioOutput& owner_;
};

SimAudioOutput::SimAudioOutput(SimOutputScript script) : script_(std::move(script)) {}

void SimAudioOutput::set_script(SimOutputScript script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
  // A new script clears the release, so a holding script blocks again until release() is called.
  released_ = false;
}

void SimAudioOutput::release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

std::vector<SimPlayed> SimAudioOutput::played() const {
  std::lock_guard lock(mu_);
  return played_;
}

bool SimAudioOutput::wait_for_plays(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return played_.size() >= n; });
}

std::size_t SimAudioOutput::streams_open() const {
  std::lock_guard lock(mu_);
  return streams_open_;
}

Result<std::unique_ptr<OutputStream>> SimAudioOutput::open_default_stream() {
  std::lock_guard lock(mu_);
  if (script_.open_error) return fail(*script_.open_error);
  ++streams_open_;
  return std::make_unique<Stream>(*this);
}

Result<DecodedSound> SimAudioOutput::decode(std::span<const std::byte> bytes) {
  std::lock_guard lock(mu_);
  if (script_.decode_error) return fail(*script_.decode_error);
  last_decoded_bytes_ = bytes.size();
  return script_.decoded;
}

Status SimAudioOutput::play(std::size_t index) {
  std::unique_lock lock(mu_);
  // Only when hold is set does this wait for release().
  if (script_.hold) cv_.wait(lock, [&] { return released_; });
  played_[index].finished = true;
  cv_.notify_all();
  // A scripted play failure is returned after the entry is marked finished.
  if (script_.play_error) return fail(*script_.play_error);
  return ok();
}

}  // namespace dikto::platform::sim
