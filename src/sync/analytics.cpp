/*
 * Sends one product event per call in the background. track_event_task copies the settings under
 * the config lock. track_event decides from the build kind and the telemetry setting whether to
 * send, and send_telemetry_event posts the body from event_body on a spawned task. If no client
 * can be built, the task ends silently; a failed send is only logged at debug level.
 */
#include "sync/analytics.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/async/runtime.hpp"
#include "core/http/async_client.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "state/app_state.hpp"
#include "sync/client.hpp"

namespace dikto::sync::beta_telemetry {
namespace {

constexpr std::string_view kAnalyticsTarget = "dikto_voice::sync";
constexpr std::uint64_t kAnalyticsTimeoutSeconds = 10;

// Parameters are taken by value because the coroutine outlives the call to track_event, and
// references to the caller's strings would dangle.
boost::asio::awaitable<void> send_telemetry_event(async::Runtime& runtime, std::string base, std::string name,
                                                  std::string properties_json) {
  auto client = client::api_client(kAnalyticsTimeoutSeconds);
  if (!client) co_return;
  http::Request request{.method = http::Method::Post,
                        .url = base + "/api/analytics/ingest",
                        .body = http::JsonBody{event_body(name, properties_json)},
                        .redirects = http::Redirects::SameOrigin};
  auto reply = co_await http::send_async(runtime, std::move(*client), std::move(request));
  if (!reply) log::debug(kAnalyticsTarget, "first-party telemetry {} send failed: {}", name, reply.error().message);
}

}  // namespace

// Keys are written in sorted order. properties_json is pasted in as it is, so it must already be
// valid JSON.
std::string event_body(std::string_view name, std::string_view properties_json) {
  std::string out = "{\"app_version\":";
  json::append_quoted(out, APP_VERSION);
  out += ",\"event_data\":";
  out += properties_json;
  out += ",\"event_name\":";
  json::append_quoted(out, name);
  out += ",\"os\":\"linux\"}";
  return out;
}

void track_event(async::Runtime& runtime, const config::AppConfig& settings, bool prerelease, std::string name,
                 std::string properties_json) {
  // A pre-release build sends even when telemetry is disabled.
  if (!prerelease && !settings.privacy.telemetry_enabled) return;
  runtime.spawn(send_telemetry_event(runtime, trim_trailing_slashes(settings.recipe_library_url), std::move(name),
                                     std::move(properties_json)));
}

}  // namespace dikto::sync::beta_telemetry

namespace dikto::sync {

boost::asio::awaitable<void> track_event_task(platform::AppHandle app, std::string name, std::string properties_json) {
  auto state = app->try_state<state::AppState>();
  if (!state) co_return;
  config::AppConfig settings;
  {
    // The lock is held only for the copy and is released at the end of this block.
    auto store = co_await state->config->lock();
    settings = config::clone_app_config(store->config);
  }
  beta_telemetry::track_event(app->runtime(), settings, state->prerelease, std::move(name), std::move(properties_json));
}

}  // namespace dikto::sync
