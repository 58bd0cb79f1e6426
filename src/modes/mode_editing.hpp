#pragma once
// Changing the list of modes: create, update and delete a mode, put a built-in
// mode's instructions back, and list and restore the built-in modes the user
// deleted. Every change goes through the commit sequence
// (config::commit_settings_change): lock, copy, change, sync marks, save,
// release, "settings_updated"; a refusal or a failed save changes nothing and
// announces nothing.
//
// The mode "default" is the Base profile: it cannot be deleted, keeps the name
// "Base", never improves text, and is the only mode with a speech model, a
// language model and languages of its own (the global ones); every other mode
// is stored inheriting them.

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "config/settings_change.hpp"
#include "core/result.hpp"

namespace dikto::modes {

// Appends the mode as received, with a new id (a random UUID), the time of
// creation as `created_at` and `updated_at`, the colour of the id when its
// accent colour is blank, user-mode flags (not built in, deletable) and
// inherited models and languages. Answers the mode as stored.
boost::asio::awaitable<Result<config::DictationMode>> create_mode(config::SettingsAccess access,
                                                                  config::DictationMode mode);

// Replaces the first mode with the same id (case-sensitive), in place, by the
// one received with a new `updated_at`. The Base profile is kept as it must
// be, and its models and languages become the global ones (an inheriting
// speech model or an empty language list leaves the global choice; the
// language model is copied in every case). Any other mode is stored
// inheriting. Error: "Mode not found".
boost::asio::awaitable<Status> update_mode(config::SettingsAccess access, config::DictationMode mode);

// Removes the mode; a built-in one is remembered in `removed_builtin_ids`,
// every one in `sync_pending_mode_deletes` (once each); an active or default
// mode id that named it becomes "default". `forget_auto_activation` runs once
// the change is saved. Errors: "The Base profile cannot be deleted.", "Mode
// not found", "This mode cannot be deleted.".
boost::asio::awaitable<Status> delete_mode(config::SettingsAccess access, std::string mode_id,
                                           std::function<void()> forget_auto_activation);

// Puts the canonical instructions back into a stored built-in mode, with a new
// `updated_at`; when they only differ by surrounding white space nothing is
// saved. Answers the mode as it then is. Errors: "Only built-in dictation
// modes can be reset.", "Mode not found".
boost::asio::awaitable<Result<config::DictationMode>> reset_mode_prompt(config::SettingsAccess access,
                                                                        std::string mode_id);

// Of the restorable built-in modes (config::kRestorableBuiltinModeIds), those
// no mode has, in table order.
boost::asio::awaitable<std::vector<std::string>> list_missing_builtin_modes(
    async::AsyncMutex<config::ConfigStore>& store);

// Appends, in the order asked and once each, the built-in modes asked for that
// no mode has, as the built-in table defines them, stamped now, and forgets
// them in `removed_builtin_ids`. Answers the modes restored (none restored:
// nothing saved). Error, before anything changes: "Cannot restore built-in
// mode: " and the first id that is not a restorable one.
boost::asio::awaitable<Result<std::vector<config::DictationMode>>> restore_missing_builtin_modes(
    config::SettingsAccess access, std::vector<std::string> mode_ids);

}  // namespace dikto::modes
