/*
 * Reads, renames and signs out the service's account, each step starting from the credentials
 * given by authorized_request. All requests are built by account_request and sent through
 * send_account_request. Reading and renaming turn the reply into compact JSON with
 * parse_account_reply, and a rejected token clears the local credentials. sign_out revokes the
 * token when one exists, then always clears locally, announces the change and returns the settings
 * payload.
 */
#include "account/profile.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "account/requests.hpp"
#include "config/store.hpp"
#include "core/http/async_client.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"
#include "sync/analytics.hpp"

namespace dikto::account {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> refresh_account(state::AppState& state) {
  auto access = co_await authorized_request(state);
  // A device that is not signed in gets the JSON text "null", not an error.
  if (!access) co_return "null";
  auto reply = co_await send_account_request(state, account_request(http::Method::Get, *access, "/api/me"));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->status == 401 || reply->status == 403) {
    if (Status cleared = co_await sign_out_locally(state); !cleared) co_return std::unexpected(cleared.error());
    co_return "null";
  }
  // The status alone is reported here, without consulting the body the way http_error does.
  if (!reply->ok()) co_return fail("http_" + std::to_string(reply->status));
  co_return parse_account_reply(*reply);
}

asio::awaitable<Result<std::string>> update_account_profile(state::AppState& state, std::optional<std::string> name) {
  auto access = co_await authorized_request(state);
  if (!access) co_return std::unexpected(std::move(access.error()));
  std::string body;
  json::Writer w(body, json::Layout::Compact);
  w.begin_object();
  w.key("name");
  // An empty optional sends JSON null for the name.
  if (name) {
    w.string(*name);
  } else {
    w.null();
  }
  w.end_object();
  http::Request request = account_request(http::Method::Patch, *access, "/api/me");
  request.body = http::JsonBody{std::move(body)};
  auto reply = co_await send_account_request(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // After a 401 or 403 is cleared, parse_account_reply still reports the refusal's error text.
  if (Status cleared = co_await on_unauthorized(state, reply->status); !cleared) {
    co_return std::unexpected(cleared.error());
  }
  co_return parse_account_reply(*reply);
}

asio::awaitable<Result<std::string>> sign_out(state::AppState& state) {
  Access access;
  {
    auto store = co_await state.config->lock();
    // A missing token becomes an empty string, which the blank check below skips.
    access = {store->config.recipe_library_url, store->config.device_token.value_or("")};
  }
  if (!text::is_blank(access.token)) {
    // Whatever the service answers, the device signs out.
    auto revoked = co_await http::send_async(state.app->runtime(), http::Client(),
                                             account_request(http::Method::Post, access, "/api/device/logout"));
    // Only a failure that left no reply is logged. An HTTP error reply from the service is not
    // checked.
    if (!revoked) {
      log::warn("dikto_voice::commands::account", "sign_out: token revoke failed (clearing locally anyway): {}",
                revoked.error().message);
    }
  }
  if (Status cleared = co_await sign_out_locally(state); !cleared) co_return std::unexpected(cleared.error());
  (void)state.app->emit("account-signed-out", "{}");
  // The lock is held to the end, so the event and the payload see the same cleared settings.
  auto store = co_await state.config->lock();
  sync::beta_telemetry::track_event(state.app->runtime(), store->config, state.prerelease, "account_signed_out", "{}");
  co_return config::settings_payload(store->config, state.prerelease);
}

}  // namespace dikto::account
