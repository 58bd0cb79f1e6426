#pragma once
// The signed-in account as the maker's service holds it: its profile read
// and renamed, and signing this device out. Nothing of the profile is kept
// here; a rejected token (401, 403) signs the device out.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::account {

// GET /api/me: the reply as compact JSON text; "null" when not signed in or
// when the service rejected the token. Any other refusal is "http_<status>"
// (its body unread).
boost::asio::awaitable<Result<std::string>> refresh_account(state::AppState& state);

// PATCH /api/me {"name": name or null}: the reply as compact JSON text.
boost::asio::awaitable<Result<std::string>> update_account_profile(state::AppState& state,
                                                                   std::optional<std::string> name);

// Asks the service to revoke the token (any failure is tolerated; one that
// left no reply is logged), forgets the credentials, emits
// `account-signed-out` {} and gives the settings as the front end sees them.
// Fails only when the cleared settings cannot be saved.
boost::asio::awaitable<Result<std::string>> sign_out(state::AppState& state);

}  // namespace dikto::account
