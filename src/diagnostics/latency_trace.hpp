#pragma once
// The latency trace: developer timing marks, one line each with a microsecond
// time stamp, appended to "latency-trace.log" in the configuration folder
// `dir` (created when missing). Off unless DIKTO_LATENCY_DEBUG is "1" or
// "true" (any ASCII case), or a regular file "latency-debug" is in that
// folder; looked at afresh on every mark. Failures leave the mark out silently.

#include <filesystem>
#include <optional>
#include <string_view>

namespace dikto::diagnostics {

bool latency_debug_enabled(const std::filesystem::path& dir);

// "<micros>\t<message>\n", written unchanged (no escaping).
void append_latency_trace(const std::filesystem::path& dir, std::string_view message);

// "<micros>\t<event>\n", or with "\t<js>" before the line feed when a front-end
// time stamp is given (fraction cut off; negative or NaN -> 0, clamped to the
// largest unsigned 64-bit integer).
void append_frontend_latency_trace(const std::filesystem::path& dir, std::string_view event,
                                   std::optional<double> js_timestamp);

}  // namespace dikto::diagnostics
