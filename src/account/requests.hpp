#pragma once
// What the account's requests to the maker's service share: the base URL and
// device token read from a settings snapshot, the request itself (the
// "authorization" header with "Bearer " and the token as stored, no
// User-Agent, a 60 s time-out, no redirect to another origin), the signing
// out of a device whose token the service rejects, and the reading of a reply.
//
// Error texts: "not_signed_in"; "network_error: <transport text>" (also for a
// base that forms no absolute URL, or one a credential may not go to: https,
// or http on a loopback address); the failed reply's string member "error",
// else "http_<status>"; "parse_failed: <reader text>"; "save_failed: <text>".

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/http/http.hpp"
#include "core/result.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::account {

inline constexpr std::chrono::seconds kAccountRequestTimeout{60};

struct Access {
  std::string base;   // `recipe_library_url` as stored
  std::string token;  // `device_token` as stored, white space included
};

// The base and the token, or "not_signed_in" for a token that is unset or
// blank. Sends nothing.
boost::asio::awaitable<Result<Access>> authorized_request(state::AppState& state);

// A request of this method to the base without its trailing "/" followed by
// `path`, carrying the bearer token.
http::Request account_request(http::Method method, const Access& access, std::string_view path);

// Sends it with a client of no settings of its own; a request that fails to
// go out or to come back is "network_error: <text>".
boost::asio::awaitable<Result<http::Response>> send_account_request(state::AppState& state, http::Request request);

// Forgets the account's credentials on this device (sends nothing); fails
// only with "save_failed: <text>".
boost::asio::awaitable<Status> sign_out_locally(state::AppState& state);

// For 401 and 403: sign_out_locally, and its outcome. Any other status: nothing.
boost::asio::awaitable<Status> on_unauthorized(state::AppState& state, int status);

// A 2xx reply's body read as any JSON value, returned as compact JSON text
// (members in their order); else "parse_failed: <text>". Any other status:
// http_error.
Result<std::string> parse_account_reply(const http::Response& reply);

// The failed reply's JSON string member "error" (even empty), else
// "http_<status>" (also for a body cut at its limit).
std::string http_error(const http::Response& reply);

// The body as any JSON value, written back compactly; or the reader's text.
Result<std::string> json_value_text(std::string_view body);

}  // namespace dikto::account
