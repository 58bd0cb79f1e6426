/*
 * Edits the voice-command list inside settings commits. Each editing coroutine hands
 * config::commit_settings_change a change function that edits a copy of the configuration and says
 * whether it changed. The helper `committed` then turns the commit's outcome into the caller's
 * answer. Create, update, delete and a restore that adds something all end with mirror_switches,
 * so the press-enter and quick-edits switches follow their built-in commands. Listing only reads a
 * cloned snapshot taken under the store lock.
 */
#include "voice_commands/command_editing.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include "config/builtin_commands.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"

namespace dikto::voice_commands {
namespace {

using Commands = std::vector<config::VoiceCommandItem>;

// Finds only the first command with the id. Create keeps any id that is not blank or built-in,
// even a repeated one, so a later duplicate is never reached by update or delete.
Commands::iterator find_command(config::AppConfig& config, std::string_view id) {
  return std::ranges::find(config.commands, id, &config::VoiceCommandItem::id);
}

// Uses a linear search, so an id already in the list is not added again: deleting the same id
// twice leaves one mark.
void append_once(std::vector<std::string>& ids, std::string_view id) {
  if (std::ranges::find(ids, id) == ids.end()) ids.emplace_back(id);
}

// The two switches that follow their built-in commands (when present).
config::Edit mirror_switches(config::AppConfig& config) {
  // A command that is absent leaves its switch as it was. The function reports Changed every time,
  // so the caller's copy is saved even when both switches already matched.
  if (const auto enter = find_command(config, "builtin-press-enter"); enter != config.commands.end()) {
    config.voice_capture_press_enter = enter->enabled;
  }
  if (const auto edits = find_command(config, "builtin-quick-edits"); edits != config.commands.end()) {
    config.formatting.voice_commands = edits->enabled;
  }
  return config::Edit::Changed;
}

// A failed commit passes its error on, whether the change function refused or the save failed.
// Otherwise the caller's prepared reply is answered and the committed configuration is not looked
// at.
template <class T>
Result<T> committed(const Result<std::optional<config::AppConfig>>& commit, T reply) {
  if (!commit) return fail(commit.error());
  return reply;
}

std::string not_found(std::string_view id) { return "Voice command not found: " + std::string(id); }

}  // namespace

boost::asio::awaitable<Result<config::VoiceCommandItem>> create_voice_command(config::SettingsAccess access,
                                                                              config::VoiceCommandItem command) {
  // Replacing a "builtin-" id means a created command can never take a built-in's id. If no UUID
  // can be made, the call fails before any commit.
  if (text::is_blank(command.id) || command.id.starts_with("builtin-")) {
    auto id = encoding::uuid_v4();
    if (!id) co_return fail(id.error());
    command.id = "cmd-" + *id;
  }
  // Both stamps come from one clock reading, so a new command's created and updated times are
  // equal.
  command.created_at = config::settings_timestamp(*access.clock);
  command.updated_at = command.created_at;
  command.is_builtin = false;
  // The lambda pushes a copy of the command, so the local is left intact and becomes the answer.
  auto commit = co_await config::commit_settings_change(access, [&command](config::AppConfig& copy) -> Result<config::Edit> {
    copy.commands.push_back(command);
    return mirror_switches(copy);
  });
  co_return committed(commit, std::move(command));
}

boost::asio::awaitable<Result<config::VoiceCommandItem>> update_voice_command(config::SettingsAccess access,
                                                                              config::VoiceCommandItem command) {
  const time::Clock& clock = *access.clock;
  // The change function writes into `command` itself, so the answer carries the stored is_builtin
  // and created_at and the fresh updated_at. For an unknown id it refuses, and that error is
  // answered.
  auto commit = co_await config::commit_settings_change(access, [&](config::AppConfig& copy) -> Result<config::Edit> {
    const auto stored = find_command(copy, command.id);
    if (stored == copy.commands.end()) return fail(not_found(command.id));
    command.is_builtin = stored->is_builtin;
    // When the stored created_at is empty, the caller's value is kept.
    if (!stored->created_at.empty()) command.created_at = stored->created_at;
    command.updated_at = config::settings_timestamp(clock);
    *stored = command;
    return mirror_switches(copy);
  });
  co_return committed(commit, std::move(command));
}

boost::asio::awaitable<Status> delete_voice_command(config::SettingsAccess access, std::string command_id) {
  auto commit = co_await config::commit_settings_change(access, [&](config::AppConfig& copy) -> Result<config::Edit> {
    const auto stored = find_command(copy, command_id);
    if (stored == copy.commands.end()) return fail(not_found(command_id));
    // Only a built-in deletion is recorded as removed. Every deletion, built-in or not, is also
    // marked for sync.
    if (stored->is_builtin) append_once(copy.removed_builtin_command_ids, command_id);
    copy.commands.erase(stored);
    append_once(copy.sync_pending_command_deletes, command_id);
    return mirror_switches(copy);
  });
  // Status carries only success or the error message, not the command that was removed.
  if (!commit) co_return fail(commit.error());
  co_return ok();
}

boost::asio::awaitable<std::vector<std::string>> list_missing_builtin_commands(
    async::AsyncMutex<config::ConfigStore>& store) {
  // The clone is taken inside the braces, so the lock is held only while copying. The missing ids
  // are computed after it is released.
  config::AppConfig settings;
  {
    auto held = co_await store.lock();
    settings = config::clone_app_config(held->config);
  }
  co_return config::missing_builtin_command_ids(settings);
}

boost::asio::awaitable<Result<std::vector<config::VoiceCommandItem>>> restore_missing_builtin_commands(
    config::SettingsAccess access, std::vector<std::string> command_ids) {
  // An empty request answers an empty list without locking or saving.
  if (command_ids.empty()) co_return Commands{};
  // Every id is checked before the commit starts, so one id outside the restorable set refuses the
  // whole request and nothing changes.
  for (const std::string& id : command_ids) {
    if (std::ranges::find(config::kRestorableBuiltinCommandIds, id) == config::kRestorableBuiltinCommandIds.end()) {
      co_return fail("Cannot restore built-in command: ", id);
    }
  }
  const time::Clock& clock = *access.clock;
  Commands restored;
  auto commit = co_await config::commit_settings_change(access, [&](config::AppConfig& copy) -> Result<config::Edit> {
    // Starts empty on each run of the change function, so `restored` holds exactly what was
    // appended to this copy.
    restored.clear();
    // One clock reading stamps the whole catalog, so all commands restored together share their
    // timestamps.
    const Commands catalog = config::builtin_commands(config::settings_timestamp(clock));
    for (const std::string& id : command_ids) {
      // An id that is already present is skipped. So is an id asked for twice, because the first
      // pass appended it; this gives "once each".
      if (find_command(copy, id) != copy.commands.end()) continue;
      const auto builtin = std::ranges::find(catalog, id, &config::VoiceCommandItem::id);
      copy.commands.push_back(*builtin);
      restored.push_back(*builtin);
      std::erase(copy.removed_builtin_command_ids, id);
    }
    // With nothing added, Unchanged is returned, nothing is saved and the switches are not
    // touched.
    if (restored.empty()) return config::Edit::Unchanged;
    return mirror_switches(copy);
  });
  co_return committed(commit, std::move(restored));
}

}  // namespace dikto::voice_commands
