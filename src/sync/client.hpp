#pragma once
// Requests to the maker's sync service. Every operation makes its own client
// (api_client) and appends its path to the base URL, `recipe_library_url`
// without its trailing "/" (trim_trailing_slashes). Bearer credentials only
// go to an https base or to plain http on a loopback address; any other base
// fails with the HTTP client's text and sends nothing.
//
// Failures of the data requests are plain texts: the HTTP client's text for a
// request that did not complete, "<operation>_<code> <reason>: <body>" for a
// refused one (summary_503 Service Unavailable: ...), and the JSON reader's
// text for a reply that does not read.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/http/http.hpp"
#include "core/result.hpp"
#include "sync/records.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::sync {

// The text without any of its trailing "/".
std::string trim_trailing_slashes(std::string_view text);

}  // namespace dikto::sync

namespace dikto::sync::client {

// Request time-outs of the callers, in seconds.
inline constexpr std::uint64_t kSyncCycleTimeoutSeconds = 120;
inline constexpr std::uint64_t kSummaryTimeoutSeconds = 30;

// A client with the User-Agent "DiktoVoice/<version>" and a time-out of
// `seconds` for the whole request, reply body included; or the builder's text.
Result<http::Client> api_client(std::uint64_t seconds);

// "<prefix><code> <reason phrase>: <body>", the text of a refused request;
// a code without a reason phrase reads "<unknown status code>".
std::string refused_text(std::string_view prefix, const http::Response& response);

// GET {base}/api/sync/summary with the bearer token trimmed of white space.
// `base` has no trailing "/" already.
boost::asio::awaitable<Result<SyncSummary>> fetch_summary(async::Runtime& runtime, http::Client client,
                                                          std::string base, std::string token);

}  // namespace dikto::sync::client
