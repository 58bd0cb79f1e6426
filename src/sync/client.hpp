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
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::uint64_t kResetTimeoutSeconds = 60;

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

// The list without its "commands" entries, the others in their order.
std::vector<std::string> buckets_param(std::span<const std::string> buckets);
// The items without those of the bucket "commands", in their order.
std::vector<PushItem> drop_commands_items(std::span<const PushItem> items);

// One page of the items changed after the position (since, after_id):
// GET {base}/api/sync/pull?since=..&after_id=..[&buckets=a%2Cb]. A 400 whose
// body names "invalid_buckets" while the list holds "commands" asks once more
// without it (nothing left: an empty page at `now`). A refusal reads
// "pull_<code> <reason>: <body>".
boost::asio::awaitable<Result<PullResponse>> pull_changes(async::Runtime& runtime, http::Client client,
                                                          std::string base, std::string token, std::string since,
                                                          std::string after_id, std::vector<std::string> buckets,
                                                          time::Instant now);

// Sends one chunk: POST {base}/api/sync/push {"items": [...]}. A 400 whose
// body names "invalid_item" for a chunk with "commands" items is sent once
// more without them (none left: nothing is sent, and the reply is
// {accepted 0, conflicts 0, server_time `now`}). A refusal reads
// "push_<code> <reason>: <body>".
boost::asio::awaitable<Result<PushResponse>> push_changes(async::Runtime& runtime, http::Client client,
                                                          std::string base, std::string token,
                                                          std::vector<PushItem> items, time::Instant now);

// POST {base}/api/sync/reset with no body. A refusal reads
// "reset_<code> <reason>: <body>".
boost::asio::awaitable<Status> reset_remote(async::Runtime& runtime, http::Client client, std::string base,
                                            std::string token);

}  // namespace dikto::sync::client
