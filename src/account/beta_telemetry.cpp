/*
 * Sends pre-release diagnostics to the service: a per-run session id, batches of recent warning
 * and error lines, and periodic bundles of the in-memory log. Telemetry holds the shared state
 * behind separate mutexes: the capped line ring filled by capture_line, the last flush time
 * checked by take_due_lines, and the lazily made session id. start spawns two endless loops. One
 * drains due ring lines every tick and the other cuts a bundle from log_text. Both go through
 * spawn_log_upload to upload_logs, which reads the settings, redacts the lines, posts them and
 * records the outcome as an analytics event.
 */
#include "account/beta_telemetry.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "core/encoding.hpp"
#include "core/http/async_client.hpp"
#include "core/http/endpoints.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "diagnostics/redact.hpp"
#include "state/app_state.hpp"
#include "sync/analytics.hpp"
#include "sync/client.hpp"

namespace dikto::account::beta_telemetry {
namespace {

namespace asio = boost::asio;

void track(platform::AppHandle app, std::string name, nlohmann::ordered_json properties) {
  // The event is spawned on the runtime and not awaited, so callers never wait on it. The
  // properties are serialized before the spawn.
  app->runtime().spawn(sync::track_event_task(app, std::move(name), properties.dump()));
}

}  // namespace

Telemetry::Telemetry(std::string version)
    : version_(std::move(version)), prerelease_(config::is_prerelease_version(version_)) {}

std::string Telemetry::session_id() {
  std::lock_guard lock(session_mu_);
  // The id is made on the first call under the lock, so concurrent first calls share one value. A
  // fixed fallback is used when no random id can be made.
  if (session_id_.empty()) session_id_ = encoding::uuid_v4().value_or("00000000-0000-4000-8000-000000000000");
  return session_id_;
}

void Telemetry::capture_line(std::string_view line) {
  if (!prerelease_) return;
  // The copy is made before the lock is taken, so the lock covers only the ring update.
  std::string copy(line);
  std::lock_guard lock(ring_mu_);
  // The ring stays at kRingLines. The 81st line pushes out the oldest.
  if (ring_.size() >= kRingLines) ring_.pop_front();
  ring_.push_back(std::move(copy));
}

std::vector<std::string> Telemetry::take_due_lines(std::uint64_t now_ms) {
  {
    std::lock_guard lock(flush_mu_);
    // Example: last flush at 10000 and now 35000 give 25000 < 30000, so nothing is taken. The
    // window restarts even when the ring turns out empty.
    if (last_flush_ms_ && now_ms - *last_flush_ms_ < kFlushWindowMs) return {};
    last_flush_ms_ = now_ms;
  }
  // The flush lock is released before this one is taken, so the two are never held together.
  std::lock_guard lock(ring_mu_);
  std::vector<std::string> lines(std::make_move_iterator(ring_.begin()), std::make_move_iterator(ring_.end()));
  ring_.clear();
  return lines;
}

std::shared_ptr<Telemetry> process_telemetry() {
  // A function-local static is created once and kept for the whole process. Every caller shares
  // the same instance.
  static const auto telemetry = std::make_shared<Telemetry>(std::string(APP_VERSION));
  return telemetry;
}

void capture_line(std::string_view line) {
  // The reference is cached on the first call, and it stays valid because the static pointer above
  // never releases the object.
  static Telemetry& telemetry = *process_telemetry();
  telemetry.capture_line(line);
}

std::string telemetry_state_json(Telemetry& telemetry) {
  nlohmann::ordered_json state;
  state["beta_build"] = telemetry.prerelease();
  state["telemetry_forced"] = telemetry.prerelease();
  state["session_id"] = telemetry.session_id();
  return state.dump();
}

std::string_view batch_kind(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    // The spaces around the word keep it from matching inside a longer token.
    if (line.find(" ERROR ") != std::string::npos) return "error";
  }
  return "warning";
}

std::vector<std::string> bundle_lines(std::string_view text) {
  // The views point into the caller's text. They are copied into strings only at the return, so
  // the text must outlive this loop.
  std::deque<std::string_view> kept;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    kept.push_back(line);
    // One element over the cap drops the oldest, so at most kBundleLines are kept. Example:
    // "a\r\nb" gives "a" and "b". A trailing "\n" adds no empty line, because the text is then
    // empty.
    if (kept.size() > kBundleLines) kept.pop_front();
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return {kept.begin(), kept.end()};
}

void start(platform::AppHandle app, TelemetryServices services) {
  // A release build starts no loops and sends no event.
  if (!services.telemetry->prerelease()) return;
  log::info(kTarget, "Beta telemetry active (session={}, debug uploads every {} min)",
            services.telemetry->session_id().substr(0, 8), kBundleEveryMs / 60'000);
  track(app, "beta_session_started", nlohmann::ordered_json::object());
  app->runtime().spawn(error_flush_loop(app, services));
  app->runtime().spawn(debug_bundle_loop(app, std::move(services)));
}

asio::awaitable<void> error_flush_loop(platform::AppHandle app, TelemetryServices services) {
  while (true) {
    // The loop waits before flushing, so the first batch can go out only after one tick.
    co_await services.waits->pause_ms(kTickMs);
    flush_error_lines(app, services.telemetry, services.waits->now_ms());
  }
}

void flush_error_lines(platform::AppHandle app, const std::shared_ptr<Telemetry>& telemetry, std::uint64_t now_ms) {
  std::vector<std::string> lines = telemetry->take_due_lines(now_ms);
  if (lines.empty()) return;
  std::string kind(batch_kind(lines));
  spawn_log_upload(app, telemetry, std::move(kind), std::move(lines));
}

asio::awaitable<void> debug_bundle_loop(platform::AppHandle app, TelemetryServices services) {
  while (true) {
    // The bundle is cut before the first wait, so one is sent at start. Without log_text the empty
    // text makes upload_debug_bundle do nothing.
    upload_debug_bundle(app, services.telemetry, services.log_text ? services.log_text() : std::string());
    co_await services.waits->pause_ms(kBundleEveryMs);
  }
}

void upload_debug_bundle(platform::AppHandle app, const std::shared_ptr<Telemetry>& telemetry,
                         std::string_view log_text) {
  if (log_text.empty()) return;
  spawn_log_upload(app, telemetry, "debug_bundle", bundle_lines(log_text));
}

void spawn_log_upload(platform::AppHandle app, const std::shared_ptr<Telemetry>& telemetry, std::string kind,
                      std::vector<std::string> lines) {
  // A second release-build check covers callers that do not come through start.
  if (lines.empty() || !telemetry->prerelease()) return;
  app->runtime().spawn(upload_logs(app, telemetry, std::move(kind), std::move(lines)));
}

asio::awaitable<void> upload_logs(platform::AppHandle app, std::shared_ptr<Telemetry> telemetry, std::string kind,
                                  std::vector<std::string> lines) {
  const auto state = app->try_state<state::AppState>();
  if (!state) co_return;
  config::AppConfig settings;
  {
    // The settings are copied and the lock is released before any network work.
    auto store = co_await state->config->lock();
    settings = config::clone_app_config(store->config);
  }
  auto fingerprint = config::ensure_sync_device_id(settings);
  const std::string base = sync::trim_trailing_slashes(settings.recipe_library_url);
  // With no device id or no service address, nothing is sent and no event is recorded.
  if (!fingerprint || base.empty()) co_return;

  nlohmann::ordered_json body;
  body["app_version"] = telemetry->version();
  body["os"] = "linux";
  body["device_fingerprint"] = *fingerprint;
  body["session_id"] = telemetry->session_id();
  body["kind"] = kind;
  // Lines are kept as they were written; a secret the settings learnt since
  // (a key pasted before it was saved) is taken out now, as in the saved log.
  for (std::string& line : lines) line = diagnostics::app_log::redact(line);
  body["lines"] = std::move(lines);

  auto client = http::Client::build({.timeout = std::chrono::milliseconds(kUploadTimeoutMs)});
  if (!client) co_return;
  http::Request request{.method = http::Method::Post, .url = base + "/api/beta/logs",
                        .body = http::JsonBody{body.dump()}, .redirects = http::Redirects::SameOrigin};
  if (settings.device_token) {
    const std::string_view token = text::trim(*settings.device_token);
    if (!token.empty()) request.headers.push_back(http::credential("authorization", fmt::format("Bearer {}", token)));
  }
  // The lines and the token go only to https, or to plain http on this machine.
  http::HttpResult<http::Response> reply = std::unexpected(http::Error{http::ErrorKind::Refused, ""});
  // A URL that fails the target check is treated as a transport failure and recorded as a
  // "network" error.
  if (Status target = http::check_credential_target(request.url); !target) {
    reply = std::unexpected(http::Error{http::ErrorKind::Refused, target.error()});
  } else {
    reply = co_await http::send_async(app->runtime(), std::move(*client), std::move(request));
  }
  if (!reply) {
    log::debug(kTarget, "beta log upload {} error: {}", kind, reply.error().message);
    track(app, "beta_log_upload_failed", {{"kind", kind}, {"error", "network"}});
  } else if (!reply->ok()) {
    log::debug(kTarget, "beta log upload {} failed: HTTP {}", kind, reply->status_text());
    track(app, "beta_log_upload_failed", {{"kind", kind}, {"status", reply->status}});
  } else {
    track(app, "beta_log_uploaded", {{"kind", kind}});
  }
}

}  // namespace dikto::account::beta_telemetry
