// The sync commands: the switch (plain, fresh, restoring chosen buckets, off),
// the status, the service's summary, a reset of the service's data, a run on
// request, and the account's usage summary.

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/all_commands.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"
#include "sync/account_secret.hpp"
#include "sync/client.hpp"
#include "sync/cycle.hpp"
#include "sync/run_state.hpp"
#include "sync/stats_push.hpp"

namespace dikto::commands {
namespace {

namespace asio = boost::asio;

// The service's base and the trimmed device token, or "not_signed_in".
asio::awaitable<Result<std::pair<std::string, std::string>>> service_access(state::AppState& state) {
  // Reads the credential and the service base from the locked settings. Without a credential the
  // result is the "not_signed_in" failure, which sync_summary and reset_sync pass on unchanged.
  auto store = co_await state.config->lock();
  auto token = sync::stats_push::stats_credential(store->config);
  if (!token) co_return fail("not_signed_in");
  // Trailing slashes are trimmed from the base, e.g. a base ending in "//" loses both.
  co_return std::pair{sync::trim_trailing_slashes(store->config.recipe_library_url), std::move(*token)};
}

asio::awaitable<Status> enable(state::AppState& state, sync::SyncRestoreChoice choice) {
  (void)co_await sync::account_secret::fetch_sync_secret(state);
  auto store = co_await state.config->lock();
  co_return sync::enable_sync_in_config(*store, choice, *state.sync->clock, state.prerelease);
}

asio::awaitable<JsonText> sync_status(state::AppState& state) {
  auto store = co_await state.config->lock();
  // The status is computed from a clone of the settings rather than from the locked store itself.
  const config::AppConfig settings = config::clone_app_config(store->config);
  co_return JsonText{sync::serialize_sync_status_response(sync::sync_status(settings, *state.sync))};
}

asio::awaitable<Result<JsonText>> sync_summary(state::AppState& state) {
  auto access = co_await service_access(state);
  if (!access) co_return fail(std::move(access.error()));
  // Each remote call builds its own client with its own timeout constant.
  auto client = sync::client::api_client(sync::client::kSummaryTimeoutSeconds);
  if (!client) co_return fail(std::move(client.error()));
  auto summary = co_await sync::client::fetch_summary(state.app->runtime(), std::move(*client),
                                                      std::move(access->first), std::move(access->second));
  if (!summary) co_return fail(std::move(summary.error()));
  // The fetched summary is serialized once here and answered as ready-made JSON text.
  co_return JsonText{sync::serialize_sync_summary(*summary)};
}

asio::awaitable<Status> reset_sync(state::AppState& state) {
  // Here the client is built before access is checked, so a client failure is reported even when
  // the user is not signed in.
  auto client = sync::client::api_client(sync::client::kResetTimeoutSeconds);
  if (!client) co_return fail(std::move(client.error()));
  auto access = co_await service_access(state);
  if (!access) co_return fail(std::move(access.error()));
  Status reset = co_await sync::client::reset_remote(state.app->runtime(), std::move(*client),
                                                     std::move(access->first), std::move(access->second));
  // Local sync state is reset only after the remote reset succeeded; a remote failure is answered
  // as it is and leaves local state untouched.
  if (!reset) co_return reset;
  auto store = co_await state.config->lock();
  co_return sync::reset_local_sync_state(*store, *state.sync->clock, state.prerelease);
}

asio::awaitable<Result<JsonText>> stats_summary(state::AppState& state, std::optional<std::string> range) {
  auto summary = co_await sync::get_stats_summary(state, std::move(range));
  if (!summary) co_return fail(std::move(summary.error()));
  // An absent summary is answered as the JSON text null.
  co_return JsonText{summary->value_or("null")};
}

}  // namespace

void register_sync_commands(CommandSet& set) {
  // Plain coroutine functions are registered directly; their single state parameter matches
  // arg::state().
  set.async("get_sync_status", args(arg::state()), sync_status);
  set.async("enable_sync", args(arg::state()),
            [](state::AppState& s) { return enable(s, sync::SyncRestoreChoice::none()); });
  set.async("enable_sync_start_fresh", args(arg::state()),
            [](state::AppState& s) { return enable(s, sync::SyncRestoreChoice::fresh()); });
  set.async("disable_sync", args(arg::state()), [](state::AppState& s) -> asio::awaitable<Status> {
    auto store = co_await s.config->lock();
    co_return sync::disable_sync_in_config(*store, s.prerelease);
  });
  // buckets must decode as a list of strings before the handler runs; the list is then moved into
  // enable_sync_restore.
  set.async("enable_sync_restore", args(arg::state(), arg::value<json::ListCodec<json::StringCodec>>("buckets")),
            [](state::AppState& s, std::vector<std::string> buckets) {
              return sync::enable_sync_restore(s, std::move(buckets));
            });
  set.async("sync_now", args(arg::state()), [](state::AppState& s) { return sync::run_sync(s, true); });
  set.async("get_sync_summary", args(arg::state()), sync_summary);
  set.async("reset_sync", args(arg::state()), reset_sync);
  set.async("get_stats_summary", args(arg::state(), arg::optional_text("range")), stats_summary);
}

}  // namespace dikto::commands
