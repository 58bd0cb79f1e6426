// The update commands (checking, downloading and installing with a restart)
// and the pre-release telemetry state.

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "account/beta_telemetry.hpp"
#include "account/updates.hpp"
#include "commands/all_commands.hpp"

namespace dikto::commands {
namespace {

namespace asio = boost::asio;

asio::awaitable<Result<JsonText>> check_for_updates(platform::AppHandle app) {
  auto info = co_await account::updates::check_for_updates(app);
  if (!info) co_return fail(std::move(info.error()));
  co_return JsonText{std::move(*info)};
}

}  // namespace

void register_update_commands(CommandSet& set) {
  set.async("check_for_updates", args(arg::app()), check_for_updates);
  // The restart follows a successful installation whatever `restart` says.
  set.async("download_and_install_update", args(arg::app(), arg::boolean("restart")),
            [](platform::AppHandle app, bool) { return account::updates::download_and_install_update(app); });
  set.sync("get_beta_telemetry_state", args(arg::app()), [](platform::AppHandle) {
    return JsonText{account::beta_telemetry::telemetry_state_json(*account::beta_telemetry::process_telemetry())};
  });
}

}  // namespace dikto::commands
