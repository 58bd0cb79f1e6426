#pragma once
// The one way a command changes the settings, the commit sequence: take the
// settings lock, copy the settings, edit the copy, mark it for sync, save it,
// release the lock, announce it. The provider-key, mode and voice-command
// commands all change the settings this way.
//
//   auto stored = co_await config::commit_settings_change(access, [&](config::AppConfig& copy) -> Result<config::Edit> {
//     if (copy.modes.empty()) return fail("Mode not found");
//     copy.modes.pop_back();
//     return config::Edit::Changed;
//   });

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "config/store.hpp"
#include "core/async/mutex.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace dikto::platform {
class EventSink;
}

namespace dikto::config {

// What a settings change needs of the application: the settings store with
// its lock, where "settings_updated" goes, the tray refresh, the build's kind
// and the clock that stamps the change.
struct SettingsAccess {
  async::AsyncMutex<ConfigStore>& store;
  platform::EventSink& events;
  TrayRefresh refresh_tray;
  bool prerelease = is_prerelease_build();
  const time::Clock* clock = &time::system_clock();
};

// The clock's current time as settings changes stamp it: UTC with the offset
// "+00:00", a fraction of the second only when it is not zero (3, 6 or 9
// digits, the fewest that hold it exactly).
std::string settings_timestamp(const time::Clock& clock);

// What an edit did to the copy it was given.
enum class Edit : std::uint8_t { Changed, Unchanged };
using SettingsEdit = std::function<Result<Edit>(AppConfig& copy)>;

// The commit sequence:
//  1. wait for the settings lock and copy the settings;
//  2. run `edit` on the copy, under the lock. A refusal (its error) or
//     Unchanged releases the lock: nothing is saved or announced;
//  3. set `sync_config_dirty` and stamp `sync_settings_rev` with the clock;
//  4. save the copy (save_config). A failed save answers its error ("Failed to
//     write temp config: ..."), the settings in memory and config.json left
//     as they were, and announces nothing;
//  5. release the lock, run `after_save` when given;
//  6. emit "settings_updated" with the record as stored and refresh the tray.
// Answers the stored record, or none when the edit changed nothing.
boost::asio::awaitable<Result<std::optional<AppConfig>>> commit_settings_change(
    SettingsAccess access, SettingsEdit edit, std::function<void()> after_save = {});

}  // namespace dikto::config
