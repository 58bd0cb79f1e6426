/*
 * Runs the commit sequence as an Asio coroutine: the edit and the save happen while the store's
 * async lock is held, and the callback and announcement run only after the lock is released.
 */
#include "config/settings_change.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

namespace dikto::config {

std::string settings_timestamp(const time::Clock& clock) {
  return time::format_rfc3339_offset(clock.now(), 0, time::Fraction::Auto);
}

boost::asio::awaitable<Result<std::optional<AppConfig>>> commit_settings_change(SettingsAccess access,
                                                                                 SettingsEdit edit,
                                                                                 std::function<void()> after_save) {
  AppConfig stored;
  {
    auto store = co_await access.store.lock();
    // The edit works on a copy, so a refusal or a failed save leaves store->config untouched.
    AppConfig copy = clone_app_config(store->config);
    const Result<Edit> edited = edit(copy);
    if (!edited) co_return fail(edited.error());
    if (*edited == Edit::Unchanged) co_return std::optional<AppConfig>{};
    copy.sync_config_dirty = true;
    copy.sync_settings_rev = settings_timestamp(*access.clock);
    if (Status saved = save_config(*store, std::move(copy), access.prerelease); !saved) co_return fail(saved.error());
    // Cloned again under the lock, so the announced record is the one the store holds after
    // save_config, since the edited copy was moved into the save.
    stored = clone_app_config(store->config);
  }
  if (after_save) after_save();
  emit_settings_updated(access.events, stored, access.refresh_tray, access.prerelease);
  co_return std::optional<AppConfig>(std::move(stored));
}

}  // namespace dikto::config
