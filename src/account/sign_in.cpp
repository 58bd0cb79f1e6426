/*
 * Runs the browser sign-in of this device in two halves joined by the pending verifier in the
 * shared account state. begin_sign_in makes sure a device id exists, stores a fresh verifier under
 * the account mutex and opens the page carrying that verifier's SHA-256 challenge. The code that
 * comes back goes through finish_sign_in, whose exchange_code posts code, device id and verifier
 * to the service and saves the returned token and e-mail. Without a prior begin_sign_in the
 * exchange stops at "no_pending_sign_in"; deep links and complete_sign_in both end in
 * finish_sign_in and emit their failures as account-sign-in-failed.
 */
#include "account/sign_in.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "account/deep_link.hpp"
#include "account/requests.hpp"
#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/http/async_client.hpp"
#include "core/http/endpoints.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/url_host.hpp"
#include "state/app_state.hpp"
#include "state/tray.hpp"
#include "sync/account_secret.hpp"
#include "sync/analytics.hpp"
#include "sync/client.hpp"
#include "sync/cycle.hpp"

namespace dikto::account {

// The token exchange's reply: read strictly (every member named here
// required, none twice, nothing after the value); other members are skipped.
struct TokenUser {
  std::string email;
};
struct TokenResponse {
  std::string token;
  TokenUser user;
};

// A function-local static, built on the first call and shared by every later read; TokenUserCodec
// refers to this function by its address.
const json::RecordDef<TokenUser>& token_user_def() {
  static const json::RecordDef<TokenUser> def{"TokenUser", {
      json::field<&TokenUser::email, json::StringCodec>("email"),
  }};
  return def;
}
using TokenUserCodec = json::RecordCodec<TokenUser, &token_user_def>;

// The "user" member is read through TokenUserCodec, so its "email" is required as strictly as
// "token".
const json::RecordDef<TokenResponse>& token_response_def() {
  static const json::RecordDef<TokenResponse> def{"TokenResponse", {
      json::field<&TokenResponse::token, json::StringCodec>("token"),
      json::field<&TokenResponse::user, TokenUserCodec>("user"),
  }};
  return def;
}
using TokenResponseCodec = json::RecordCodec<TokenResponse, &token_response_def>;

namespace {

namespace asio = boost::asio;

// Target of this file's warnings and the auto-enable line; the closing "sign-in complete" line
// goes to the app log target instead.
constexpr std::string_view kAccountTarget = "dikto_voice::commands::account";

// {"<key>": "<value>"}.
std::string one_member(std::string_view key, std::string_view value) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key(key);
  w.string(value);
  w.end_object();
  return out;
}

// A failed emit is dropped; the payload is {"error": <text>}.
void emit_sign_in_failed(state::AppState& state, std::string_view error) {
  (void)state.app->emit("account-sign-in-failed", one_member("error", error));
}

// {"code", "device_fingerprint", "verifier"}, in that order.
std::string token_request_body(std::string_view code, std::string_view device_id, std::string_view verifier) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("device_fingerprint");
  w.string(device_id);
  w.key("verifier");
  w.string(verifier);
  w.end_object();
  return out;
}

// Steps up to the stored token: the exchange and the save. Gives the e-mail.
asio::awaitable<Result<std::string>> exchange_code(state::AppState& state, const std::string& code) {
  // Checked before the verifier is read, so a blank code leaves any pending sign-in untouched.
  if (code.empty()) co_return fail("empty_code");
  std::optional<std::string> verifier;
  {
    // The verifier is copied out and the mutex released before the config lock is awaited, so the
    // two locks are never held together here.
    std::lock_guard lock(state.account->mu);
    verifier = state.account->PENDING_SIGN_IN;
  }
  // Absent when begin_sign_in never ran or an earlier exchange already cleared it.
  if (!verifier) co_return fail("no_pending_sign_in");
  std::string base;
  std::string device_id;
  {
    auto store = co_await state.config->lock();
    base = store->config.recipe_library_url;
    // A missing device id is sent as an empty "device_fingerprint".
    device_id = store->config.sync_device_id.value_or("");
  }

  // The reply is the device token: it is only asked of an https service, or
  // of plain http on this machine.
  http::Request request{
      .method = http::Method::Post,
      .url = sync::trim_trailing_slashes(base) + "/api/device/token",
      .body = http::JsonBody{token_request_body(code, device_id, *verifier)},
      .redirects = http::Redirects::SameOrigin,
  };
  if (Status allowed = http::check_credential_target(request.url); !allowed) {
    co_return fail("network_error: ", allowed.error());
  }
  auto reply = co_await http::send_async(state.app->runtime(), http::Client(), std::move(request));
  if (!reply) co_return fail("network_error: ", reply.error().message);
  // Every failure up to and including the parse keeps PENDING_SIGN_IN set, so the same sign-in can
  // be finished again.
  if (!reply->ok()) co_return fail(http_error(*reply));
  auto token = json::read_whole_text<TokenResponseCodec>(reply->body);
  // The reader's text is redacted before it becomes part of the error.
  if (!token) co_return fail("parse_failed: ", config::redact_reader_error(token.error()));

  {
    std::lock_guard lock(state.account->mu);
    // Cleared once the reply has parsed and before the save, so a failed save still uses up the
    // verifier.
    state.account->PENDING_SIGN_IN.reset();
  }
  auto store = co_await state.config->lock();
  config::AppConfig next = config::clone_app_config(store->config);
  next.device_token = token->token;
  next.account_email = token->user.email;
  // On a failed save nothing is emitted and the token is not kept.
  if (Status saved = config::save_config(*store, std::move(next), state.prerelease); !saved) {
    co_return fail("save_failed: ", saved.error());
  }
  // Announced from the store's settings while the config lock is still held.
  config::emit_settings_updated(*state.app, store->config, state::settings_tray_refresh(state), state.prerelease);
  co_return std::move(token->user.email);
}

// Takes the handle and the code by value because it runs detached, after handle_sign_in_deep_link
// has returned.
asio::awaitable<void> deep_link_sign_in_task(platform::AppHandle app, std::string code) {
  auto state = app->try_state<state::AppState>();
  // Without a registered AppState the task ends with no log and no event.
  if (!state) co_return;
  // The link's code is passed on untrimmed; only complete_sign_in trims.
  if (Status done = co_await finish_sign_in(*state, std::move(code)); !done) {
    log::warn(kAccountTarget, "Deep-link sign-in failed: {}", done.error());
    emit_sign_in_failed(*state, done.error());
  }
}

// Adapts the shell's SignInLinks interface by forwarding each link, together with the stored
// handle, to handle_sign_in_deep_link.
class SignInLinksService final : public state::SignInLinks {
 public:
  explicit SignInLinksService(platform::AppHandle app) : app_(app) {}
  void handle_sign_in_deep_link(std::string link) override { account::handle_sign_in_deep_link(app_, link); }

 private:
  platform::AppHandle app_;
};

}  // namespace

Result<std::string> random_verifier() {
  auto bytes = crypto::random_bytes(32);
  // A failure of the random source is returned unchanged.
  if (!bytes) return bytes;
  return encoding::base64_encode(*bytes, encoding::Base64::UrlNoPad);
}

std::string challenge_of(std::string_view verifier) {
  // Hashes the verifier's base64url text, not the 32 raw bytes it came from.
  return encoding::base64_encode(crypto::sha256(verifier), encoding::Base64::UrlNoPad);
}

Result<std::string> sign_in_page_url(std::string_view base, std::string_view challenge, std::string_view device_id,
                                     const std::optional<std::string>& name) {
  // Trailing slashes are dropped first, so a base ending in "/" or "//" still yields a single "/"
  // before "auth/device".
  auto url = delivery::parse_web_url(sync::trim_trailing_slashes(base) + "/auth/device");
  if (!url) return fail("bad_base_url: ", url.error().message);
  // The page hands back a code that becomes the device token.
  if (Status allowed = http::check_credential_target(url->href()); !allowed) {
    return fail("bad_base_url: ", allowed.error());
  }
  url->append_query_pair("challenge", challenge);
  url->append_query_pair("fp", device_id);
  // Without a name the "name" pair is left out entirely.
  if (name) url->append_query_pair("name", *name);
  return url->href();
}

asio::awaitable<Status> begin_sign_in(state::AppState& state, platform::Opener* opener, EnvReader read_env) {
  std::string base;
  std::string device_id;
  {
    auto store = co_await state.config->lock();
    // The edits go to a clone; save_config gets another clone because `settings` is still read
    // below.
    config::AppConfig settings = config::clone_app_config(store->config);
    if (!settings.sync_device_id) {
      auto id = encoding::uuid_v4();
      if (!id) co_return fail(std::move(id.error()));
      settings.sync_device_id = *id;
      // A failed save is returned as it is, before any verifier is made.
      if (Status saved = config::save_config(*store, config::clone_app_config(settings), state.prerelease); !saved) {
        co_return saved;
      }
    }
    base = settings.recipe_library_url;
    device_id = *settings.sync_device_id;
  }
  // Made after the config lock is released.
  auto verifier = random_verifier();
  if (!verifier) co_return fail(std::move(verifier.error()));
  const std::string challenge = challenge_of(*verifier);
  {
    std::lock_guard lock(state.account->mu);
    // Replaces any earlier pending verifier; it stays pending even if building the URL or opening
    // the page fails below.
    state.account->PENDING_SIGN_IN = std::move(*verifier);
  }
  auto url = sign_in_page_url(base, challenge, device_id, sync::stats_push::device_name(read_env));
  if (!url) co_return fail(std::move(url.error()));
  // A null opener is only noticed after the verifier has been stored.
  if (!opener) co_return fail("open_browser_failed: no application opens web pages here");
  if (Status opened = opener->open(*url); !opened) co_return fail("open_browser_failed: ", opened.error());
  co_return ok();
}

asio::awaitable<Status> finish_sign_in(state::AppState& state, std::string code) {
  auto email = co_await exchange_code(state, code);
  if (!email) co_return fail(std::move(email.error()));
  (void)co_await sync::account_secret::fetch_sync_secret(state);
  {
    auto store = co_await state.config->lock();
    // Runs with the config lock held; a failure is only logged, and true means sync was just
    // switched on.
    auto enabled = co_await sync::auto_enable_after_sign_in(state, *store);
    if (!enabled) {
      log::warn(kAccountTarget, "Sync auto-enable after sign-in failed: {}", enabled.error());
    } else if (*enabled) {
      log::info(kAccountTarget, "Sync auto-enabled after first eligible sign-in");
    }
  }
  // Copied after auto-enable, so the telemetry sees any sync setting it changed.
  config::AppConfig snapshot;
  {
    auto store = co_await state.config->lock();
    snapshot = config::clone_app_config(store->config);
  }
  (void)state.app->emit("account-signed-in", one_member("email", *email));
  sync::beta_telemetry::track_event(state.app->runtime(), snapshot, state.prerelease, "account_signed_in", "{}");
  log::info("dikto_voice::app_log", "Account sign-in complete");
  co_return ok();
}

asio::awaitable<Status> complete_sign_in(state::AppState& state, std::string code) {
  // Trimming happens only on this path.
  Status done = co_await finish_sign_in(state, std::string(text::trim(code)));
  if (!done) emit_sign_in_failed(state, done.error());
  co_return done;
}

void handle_sign_in_deep_link(platform::AppHandle app, std::string_view link) {
  auto code = parse_deep_link_code(link);
  // A link without a code is ignored with no log and no event.
  if (!code) return;
  // Returns at once; the exchange runs later on the runtime.
  app->runtime().spawn(deep_link_sign_in_task(app, std::move(*code)));
}

std::shared_ptr<state::SignInLinks> make_sign_in_links(platform::AppHandle app) {
  return std::make_shared<SignInLinksService>(app);
}

}  // namespace dikto::account
