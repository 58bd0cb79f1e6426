#pragma once
// In-process sound output for tests: records every sound it is given to play,
// finishes each one when the test releases it (or at once), and can be told to
// fail at any step.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.hpp"

namespace dikto::platform::sim {

struct SimOutputScript {
  std::optional<std::string> open_error;    // open_default_stream fails
  std::optional<std::string> sink_error;    // create_sink fails
  std::optional<std::string> decode_error;  // decode fails
  std::optional<std::string> play_error;    // play_to_end fails after handing over the sound
  // What decode returns for any bytes.
  DecodedSound decoded{std::vector<float>(480, 0.25f), 48000, 1};
  // When set, play_to_end blocks until release() is called.
  bool hold = false;
};

struct SimPlayed {
  std::size_t bytes = 0;       // size of the data that was decoded
  DecodedSound sound;          // what was handed to the sink
  bool finished = false;       // play_to_end has returned
  bool sink_released = false;  // the sink was destroyed
};

class SimAudioOutput final : public AudioOutput {
 public:
  explicit SimAudioOutput(SimOutputScript script = {});

  void set_script(SimOutputScript script);
  // Lets every held sound finish (and the ones that start later, until hold
  // is set again by set_script).
  void release();

  std::vector<SimPlayed> played() const;
  // Waits until at least n sounds are playing or played.
  bool wait_for_plays(std::size_t n, std::chrono::milliseconds timeout) const;
  std::size_t streams_open() const;

  Result<std::unique_ptr<OutputStream>> open_default_stream() override;
  Result<DecodedSound> decode(std::span<const std::byte> bytes) override;

 private:
  class Stream;
  class Sink;
  Status play(std::size_t index);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  SimOutputScript script_;
  bool released_ = false;
  std::size_t last_decoded_bytes_ = 0;
  std::size_t streams_open_ = 0;
  std::vector<SimPlayed> played_;
};

}  // namespace dikto::platform::sim
