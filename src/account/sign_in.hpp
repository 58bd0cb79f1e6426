#pragma once
// Signing this device in through the browser. begin_sign_in keeps a one-time
// verifier (RFC 7636, S256) in AppState::account and opens the service's
// page "/auth/device" with its challenge, the device id and the device's
// name; the code comes back by a dikto://auth link (the SignInLinks service)
// or by complete_sign_in, and finish_sign_in exchanges it with the pending
// verifier for the device token. The verifier is cleared only by a token
// reply that reads; verifier, code and token never reach a log line or event.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "platform/opener.hpp"
#include "platform/window_host.hpp"
#include "state/sign_in.hpp"
#include "sync/stats_push.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::account {

// A variable of the environment by name; none when unset or not UTF-8.
using EnvReader = sync::stats_push::EnvReader;

// 32 random bytes in unpadded base64url: 43 characters.
Result<std::string> random_verifier();
// The unpadded base64url SHA-256 of the verifier's text.
std::string challenge_of(std::string_view verifier);

// {base without trailing "/"}/auth/device?challenge=..&fp=..[&name=..], the
// pairs written as a browser's form serializer does. Fails with
// "bad_base_url: " and the parser's text, or the credential rule's text for a
// base that is neither https nor http on a loopback address.
Result<std::string> sign_in_page_url(std::string_view base, std::string_view challenge, std::string_view device_id,
                                     const std::optional<std::string>& name);

// Makes and saves the device id when there is none (announcing nothing),
// keeps a new verifier pending, then opens the page; the device's name is
// COMPUTERNAME, else HOSTNAME, trimmed. Fails with the save's
// text, "bad_base_url: ..." or "open_browser_failed: <opener's text>".
boost::asio::awaitable<Status> begin_sign_in(state::AppState& state, platform::Opener* opener,
                                             EnvReader read_env);

// Exchanges the code with the pending verifier, stores the token and the
// account's e-mail, fetches the sync secret, switches sync on after a first
// eligible sign-in, then announces `account-signed-in` {"email"}. Errors:
// "empty_code", "no_pending_sign_in", "network_error: ..", the refusal's
// "error" text or "http_<status>", "parse_failed: ..", "save_failed: ..".
boost::asio::awaitable<Status> finish_sign_in(state::AppState& state, std::string code);

// finish_sign_in with the code trimmed; a failure is also emitted as
// `account-sign-in-failed` {"error"}.
boost::asio::awaitable<Status> complete_sign_in(state::AppState& state, std::string code);

// The sign-in of a link's code, on a detached task: a failure is logged and
// emitted as `account-sign-in-failed`.
void handle_sign_in_deep_link(platform::AppHandle app, std::string_view link);

// The service the shell hands sign-in links to.
std::shared_ptr<state::SignInLinks> make_sign_in_links(platform::AppHandle app);

}  // namespace dikto::account
