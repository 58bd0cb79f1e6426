#pragma once
// The account's sync secret: fetched once from the service by a device that
// holds a device token but no secret, stored in `sync_encryption_secret`,
// and forgotten with the device token and the account's e-mail when the
// account leaves this device. The secret is never logged.
//
// Errors of the fetch: "network_error: <transport text>", "http_<status>",
// "parse_failed: <reader text>", "empty_sync_secret", "save_failed: <text>".

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::sync::account_secret {

inline constexpr std::uint64_t kSecretTimeoutSeconds = 15;

// Does nothing without a device token or with a secret already stored. A 401
// or 403 reply clears the account's credentials first (a failure of that
// clearing is the result). The secret is stored trimmed; the save is
// announced with `settings_updated`.
boost::asio::awaitable<Status> fetch_sync_secret(state::AppState& state);

// Forgets the device token, the account's e-mail and the sync secret; before
// onboarding is complete also the provider keys and the sync state. Saves
// and announces nothing when all three are absent already. Fails only with
// "save_failed: <text>", and then memory and config.json keep the previous
// record.
boost::asio::awaitable<Status> clear_account_credentials(state::AppState& state);

}  // namespace dikto::sync::account_secret
