#pragma once
// The local engine behind the speech-provider interface. One transcription
// makes sure the model's server runs (starting it on demand and then waiting
// a fixed 2 seconds), sends the recording to 127.0.0.1 (a WAV file over HTTP
// for whisper_base, the raw payload over WebSocket for the others), and
// returns the engine's text trimmed, with the time the start took. The
// server stays up afterwards.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "stt/lifecycle.hpp"
#include "stt/provider.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::stt::sensevoice {

// None when the model's server was already Running (no log, no start, no
// wait); else the milliseconds from the start to the end of the fixed wait.
// A cancelled wait gives "cancelled"; a failed start its own error.
boost::asio::awaitable<Result<std::optional<std::uint32_t>>> ensure_local_server(
    lifecycle::EnginesPtr engines, std::string model_id, std::optional<CancellationToken> cancel = std::nullopt);

class LocalSttProvider final : public SttProvider {
 public:
  // `runtime` is the application's, where a started server's watcher lives;
  // `cancel`, when given, ends the call (the start itself runs to its end).
  LocalSttProvider(lifecycle::EnginesPtr engines, async::Runtime& runtime, std::filesystem::path model_path,
                   std::string model_id, std::optional<CancellationToken> cancel = std::nullopt);

  // Blocks the calling thread, which must not be a runtime worker. The
  // prompt and the language are not used.
  SttResult<SttTranscript> transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                      std::optional<std::string_view> prompt,
                                      std::optional<std::string_view> language) override;
  bool is_cloud() const override { return false; }
  std::string_view name() const override { return local_provider_name(model_id_); }

  const std::filesystem::path& model_path() const { return model_path_; }

 private:
  lifecycle::EnginesPtr engines_;
  async::Runtime* runtime_;
  std::filesystem::path model_path_;
  std::string model_id_;
  std::optional<CancellationToken> cancel_;
};

}  // namespace dikto::stt::sensevoice
