/*
 * Fetches the account's sync encryption secret from the recipe library server, and drops the
 * account credentials when the server refuses the device token. Both functions change settings by
 * cloning the config under the store's lock, editing the clone and saving it through
 * save_and_announce, which also announces the change to the app. fetch_sync_secret reads what it
 * needs under the lock, releases the lock for the network call, then takes it again to save.
 */
#include "sync/account_secret.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "config/effective.hpp"
#include "config/store.hpp"
#include "core/http/async_client.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"
#include "state/tray.hpp"
#include "sync/client.hpp"

namespace dikto::sync::account_secret {
namespace {

bool is_set(const std::optional<std::string>& text) { return text && !text::is_blank(*text); }

// Saves the changed copy under the held lock and announces it.
Status save_and_announce(state::AppState& state, config::ConfigStore& store, config::AppConfig next) {
  if (Status saved = config::save_config(store, std::move(next), state.prerelease); !saved) {
    return fail("save_failed: ", saved.error());
  }
  config::emit_settings_updated(*state.app, store.config, state::settings_tray_refresh(state), state.prerelease);
  return ok();
}

}  // namespace

boost::asio::awaitable<Status> fetch_sync_secret(state::AppState& state) {
  std::string base;
  std::string token;
  {
    auto store = co_await state.config->lock();
    const config::AppConfig& settings = store->config;
    // There is nothing to do without a device token, or when a secret is already set; blank values
    // count as unset.
    if (!is_set(settings.device_token) || is_set(settings.sync_encryption_secret)) co_return ok();
    base = settings.recipe_library_url;
    token = *settings.device_token;
  }

  auto client = client::api_client(kSecretTimeoutSeconds);
  if (!client) co_return fail("network_error: ", client.error());
  // The token goes as stored, untrimmed.
  http::Request request{
      .url = trim_trailing_slashes(base) + "/api/me/sync-secret",
      .headers = {{"authorization", "Bearer " + token}},
      .redirects = http::Redirects::SameOrigin,
  };
  auto reply = co_await http::send_async(state.app->runtime(), std::move(*client), std::move(request));
  if (!reply) co_return fail("network_error: ", reply.error().message);
  const int status = reply->status;
  // A refused token clears the credentials and still reports the status as an error; if clearing
  // fails, that failure is reported instead.
  if (status == 401 || status == 403) {
    if (Status cleared = co_await clear_account_credentials(state); !cleared) co_return cleared;
    co_return fail("http_" + std::to_string(status));
  }
  if (!reply->ok()) co_return fail("http_" + std::to_string(status));
  auto secret_reply = read_reply<SecretResponseCodec>(reply->body);
  // The reader quotes what it refuses, which may be the secret itself.
  if (!secret_reply) co_return fail("parse_failed: ", config::redact_reader_error(secret_reply.error()));
  const std::string secret(text::trim(secret_reply->secret));
  // A blank secret is an error, and nothing is saved.
  if (secret.empty()) co_return fail("empty_sync_secret");

  auto store = co_await state.config->lock();
  // The clone is taken from the config as it stands at this second lock, so changes made during
  // the request are kept.
  config::AppConfig next = config::clone_app_config(store->config);
  next.sync_encryption_secret = secret;
  co_return save_and_announce(state, *store, std::move(next));
}

boost::asio::awaitable<Status> clear_account_credentials(state::AppState& state) {
  auto store = co_await state.config->lock();
  const config::AppConfig& current = store->config;
  // This checks presence without trimming, unlike is_set, so even a blank value leads to the
  // reset.
  if (!current.device_token && !current.account_email && !current.sync_encryption_secret) co_return ok();
  config::AppConfig next = config::clone_app_config(current);
  next.device_token.reset();
  next.account_email.reset();
  next.sync_encryption_secret.reset();
  config::reset_sync_state_before_onboarding(next);
  co_return save_and_announce(state, *store, std::move(next));
}

}  // namespace dikto::sync::account_secret
