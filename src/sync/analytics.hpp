#pragma once
// First-party analytics: one product event (sync results, statistics-upload
// failures, account and pre-release events) sent to the maker's service in
// the background. The caller never waits and never sees a failure; there is
// no queue, retry or storage.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "platform/window_host.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::sync::beta_telemetry {

// Sends {"app_version", "event_data": properties, "event_name", "os":
// "linux"} to {base}/api/analytics/ingest on a detached task, when the build
// is a pre-release or the user takes part in telemetry; otherwise drops it.
// `properties_json` is a compact JSON value, sent unchanged.
void track_event(async::Runtime& runtime, const config::AppConfig& settings, bool prerelease, std::string name,
                 std::string properties_json);

// The event body.
std::string event_body(std::string_view name, std::string_view properties_json);

}  // namespace dikto::sync::beta_telemetry

namespace dikto::sync {

// Records one event with a copy of the current settings (for callers that
// hold none); dropped when the application holds no state.
boost::asio::awaitable<void> track_event_task(platform::AppHandle app, std::string name, std::string properties_json);

}  // namespace dikto::sync
