/*
 * Makes sure the model's local server is up and sends one recording to it. transcribe runs
 * ensure_local_server on the application's runtime and blocks until it finishes. It then checks
 * that the loopback port's listener belongs to this user, encodes the audio for whisper-server or
 * the WebSocket server by model id, and blocks on the reply. The start's elapsed time becomes the
 * transcript's engine_ms.
 */
#include "stt/sensevoice/local_provider.hpp"

#include <exception>
#include <limits>

#include "core/async/block_on.hpp"
#include "core/async/race.hpp"
#include "core/async/runtime.hpp"
#include "core/async/runtime_guard.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "stt/sensevoice/engine_audio.hpp"
#include "stt/sensevoice/websocket_client.hpp"
#include "stt/sensevoice/whisper_client.hpp"

namespace dikto::stt::sensevoice {
namespace {

constexpr std::string_view kLocalTarget = "dikto_voice::stt::sensevoice";

using StartTime = Result<std::optional<std::uint32_t>>;

SttFailure plain(std::string message) { return SttFailure::plain(std::move(message)); }

// The listener on the port belongs to this user. Another user's program there
// would receive the recording and answer in the engine's name: it gets
// nothing. When the system cannot tell, the call goes on.
bool peer_is_ours(platform::SystemInfo* system, std::uint16_t port) {
  // Without a system interface, or when the owners cannot be read, the check cannot decide and
  // lets the call through.
  if (system == nullptr) return true;
  const auto owners = system->loopback_listener_uids(port);
  if (!owners) return true;
  const std::uint32_t own = system->own_uid();
  // Every listener uid must match this user's; the first foreign one logs a warning and rejects
  // the port.
  for (const std::uint32_t uid : *owners) {
    if (uid == own) continue;
    log::warn(kLocalTarget, "Local STT server port {} is held by another user (uid {}); nothing was sent", port, uid);
    return false;
  }
  return true;
}

}  // namespace

boost::asio::awaitable<StartTime> ensure_local_server(lifecycle::EnginesPtr engines, std::string model_id,
                                                      std::optional<CancellationToken> cancel) {
  const lifecycle::LocalModelStatus status = co_await lifecycle::read_model_status(engines, model_id);
  // A Running server returns none, so engine_ms stays empty.
  if (status.kind == lifecycle::LocalModelStatus::Kind::Running) co_return std::nullopt;

  async::Waits& waits = *engines->env.waits;
  // The clock starts before start_sidecar, so the reported time covers both the launch and the
  // wait.
  const std::uint64_t began = waits.now_ms();
  log::info(kLocalTarget, "Local STT server for {} not running, starting it...", model_id);
  if (Status started = co_await lifecycle::start_sidecar(engines, model_id); !started) {
    co_return fail(std::move(started.error()));
  }
  // The wait is a fixed pause, not a readiness probe: the server gets ready_wait to come up before
  // anything is sent.
  const auto wait_ms = static_cast<std::uint64_t>(engines->env.ready_wait.count());
  if (cancel) {
    // With a token, the pause races cancellation; losing returns the cancelled error without
    // stopping the server just started.
    if (!co_await async::unless_cancelled(*cancel, waits.pause_ms(wait_ms))) co_return fail(std::string(kCancelled));
  } else {
    co_await waits.pause_ms(wait_ms);
  }
  const std::uint64_t elapsed = waits.now_ms() - began;
  // Clamped to the 32-bit range: 5000000000 ms would be reported as 4294967295.
  co_return static_cast<std::uint32_t>(std::min<std::uint64_t>(elapsed, std::numeric_limits<std::uint32_t>::max()));
}

LocalSttProvider::LocalSttProvider(lifecycle::EnginesPtr engines, async::Runtime& runtime,
                                   std::filesystem::path model_path, std::string model_id,
                                   std::optional<CancellationToken> cancel)
    : engines_(std::move(engines)),
      runtime_(&runtime),
      model_path_(std::move(model_path)),
      model_id_(std::move(model_id)),
      cancel_(std::move(cancel)) {}

SttResult<SttTranscript> LocalSttProvider::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                      std::optional<std::string_view>,
                                                      std::optional<std::string_view>) {
  // The start runs on the application's runtime: the watcher and the process
  // handle it leaves behind outlive this call.
  StartTime started = async::run_off_runtime([this]() -> StartTime {
    try {
      // get() blocks this thread until the spawned coroutine ends; an exception it raises is
      // turned into an error here.
      return runtime_->spawn_future(ensure_local_server(engines_, model_id_, cancel_)).get();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  });
  if (!started) return std::unexpected(plain(std::move(started.error())));

  const std::uint16_t port = engines_->env.port;
  // A foreign listener gives the Local server-down error, and no audio is sent.
  if (!peer_is_ours(engines_->env.system.get(), port)) return stt_fail(SttError::local(true));

  SttResult<std::string> reply;
  // Only the exact id whisper_base goes to whisper-server; every other id takes the WebSocket
  // path.
  if (model_id_ == "whisper_base") {
    reply = transcribe_via_whisper_server(whisper_wav(samples, sample_rate), port, cancel_);
  } else {
    const std::string payload = websocket_payload(samples, sample_rate);
    if (cancel_) {
      // An empty outcome means the token won the race.
      auto raced = async::block_on(async::unless_cancelled(*cancel_, transcribe_via_websocket(payload, port)));
      if (raced) {
        reply = std::move(*raced);
      } else {
        reply = std::unexpected(plain(std::string(kCancelled)));
      }
    } else {
      reply = async::block_on(transcribe_via_websocket(payload, port));
    }
  }
  if (!reply) return std::unexpected(std::move(reply.error()));

  SttTranscript transcript;
  transcript.text = std::string(text::trim(*reply));
  // Language and confidence are fixed values: the reply is plain text only.
  transcript.language = "unknown";
  transcript.engine_ms = *started;
  transcript.confidence = 0.9F;
  return transcript;
}

}  // namespace dikto::stt::sensevoice
