// The commands whose whole behaviour lies in their wrapper (get_logging_state
// is with the other logger commands).

#include "commands/all_commands.hpp"
#include "config/store.hpp"
#include "core/version.hpp"
#include "history/database.hpp"
#include "hotkey/engine.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

struct DbStatus {
  bool ok = false;
};

void write_json(json::Writer& w, const DbStatus& status) {
  static const json::RecordDef<DbStatus> def{"DbStatus", {json::field<&DbStatus::ok, json::BoolCodec>("ok")}};
  json::write_record(w, status, def);
}

}  // namespace

void register_layer_commands(CommandSet& set) {
  set.sync("remove_dikto", args(arg::app(), arg::boolean("deleteData")), [](platform::AppHandle, bool) -> Status {
    return fail("Remove Dikto is not available in this build.");
  });
  set.sync("remove_dikto_available", [] { return false; });
  set.sync("ui_hold_edge", args(arg::boolean("down")), [](bool) {});
  set.sync("prime_macos_accessibility", [] {});
  set.sync("is_beta_build", [] { return config::is_prerelease_version(APP_VERSION); });
  set.sync("set_hotkeys_paused", args(arg::boolean("paused")), [](bool paused) { hotkey::set_hotkeys_paused(paused); });
  // Opening creates and migrates the database; the connection closes at once
  // and a failure's reason is not reported.
  set.sync("get_db_status", args(arg::state()),
           [](state::AppState& state) { return DbStatus{history::open_db(state.config_dir).has_value()}; });
}

}  // namespace dikto::commands
