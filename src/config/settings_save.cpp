/*
 * Turns a settings record sent by the front end into the one to store. prepare_settings_record
 * stamps and bounds the incoming copy. merge_previous_settings then fills in what the front end
 * does not own from the record being replaced. save_settings runs that merge against the store's
 * current record and hands a copy to save_config. The merge modifies the caller's record in place,
 * so after save_settings the caller holds the merged record whether or not the save succeeded.
 */
#include "config/settings_save.hpp"

#include <algorithm>
#include <cmath>

namespace dikto::config {
namespace {

// Keeps the built-in command `id` and the setting tied to it in step.
template <class Setting>
void sync_builtin_command(AppConfig& record, const AppConfig& previous, std::string_view id, Setting setting) {
  // Looks up the first command with the given id. The generic parameter lets the same lambda
  // search both the const previous list and the mutable new one.
  const auto first = [id](auto& commands) { return std::ranges::find(commands, id, &VoiceCommandItem::id); };
  std::optional<bool> before;
  if (auto it = first(previous.commands); it != previous.commands.end()) before = it->enabled;
  const auto now = first(record.commands);
  if (now == record.commands.end()) return;
  bool& value = setting(record);
  // Command change takes priority. Example: previously command on and setting on, now command off
  // and setting on, so the setting becomes off. If only the setting changed (command still on,
  // setting now off), the command is switched off instead.
  if (!before || *before != now->enabled) {
    value = now->enabled;  // the command's switch changed: the setting follows
  } else if (value != setting(previous)) {
    now->enabled = value;  // the setting changed: the command follows
  } else {
    // Neither side changed: the setting is realigned to the command, so the two stay equal even if
    // they already differed.
    value = now->enabled;
  }
}

// Each accessor returns a reference, so sync_builtin_command can both read the setting and write
// it back on either record.
constexpr auto press_enter_setting = [](auto& c) -> auto& { return c.voice_capture_press_enter; };
constexpr auto quick_edits_setting = [](auto& c) -> auto& { return c.formatting.voice_commands; };

}  // namespace

AppConfig prepare_settings_record(const AppConfig& incoming, const std::optional<std::string>& device,
                                  time::Instant now) {
  AppConfig record = clone_app_config(incoming);
  record.audio_device = device;
  record.sync_settings_rev = time::format_rfc3339_offset(now, 0, time::Fraction::Auto);
  record.sync_config_dirty = true;
  // Example: 2.0 becomes 1.5, 0.5 becomes 0.75, and NaN or infinity becomes 1.0 (std::clamp alone
  // would pass NaN through).
  record.pill_scale = std::isfinite(record.pill_scale) ? std::clamp(record.pill_scale, 0.75, 1.5) : 1.0;
  return record;
}

void merge_previous_settings(AppConfig& record, const AppConfig& previous) {
  merge_provider_keys(record, previous);
  record.window_width = previous.window_width;
  record.window_height = previous.window_height;
  // An empty list with no recorded removals is taken as "not sent", and the previous list is kept
  // together with its removal and pending-delete bookkeeping. An empty list with removals is kept
  // as the user's deletion.
  if (record.commands.empty() && !previous.commands.empty() && record.removed_builtin_command_ids.empty()) {
    record.commands = previous.commands;
    record.removed_builtin_command_ids = previous.removed_builtin_command_ids;
    record.sync_pending_command_deletes = previous.sync_pending_command_deletes;
  }
  sync_builtin_command(record, previous, "builtin-press-enter", press_enter_setting);
  sync_builtin_command(record, previous, "builtin-quick-edits", quick_edits_setting);
  // A version offered on one update channel is dropped when the channel changes. Otherwise the
  // previous pending version fills in only when none was sent.
  if (record.update_channel != previous.update_channel) {
    record.pending_update_version.reset();
  } else if (!record.pending_update_version) {
    record.pending_update_version = previous.pending_update_version;
  }
  if (record.last_update_check_ms == 0) record.last_update_check_ms = previous.last_update_check_ms;
  // Only a present, non-empty inner value is checked. A value normalize_ui_locale rejects is
  // replaced by the previous locale rather than stored.
  if (record.ui_locale && *record.ui_locale) {
    record.ui_locale = normalize_ui_locale(**record.ui_locale)
                           ? normalize_optional_ui_locale(record.ui_locale)
                           : previous.ui_locale;
  }
}

Status save_settings(ConfigStore& store, AppConfig& record, bool prerelease) {
  // Merging before saving means provider keys, window size and the other merged fields survive
  // even when the front end omitted them.
  merge_previous_settings(record, store.config);
  return save_config(store, clone_app_config(record), prerelease);
}

}  // namespace dikto::config
