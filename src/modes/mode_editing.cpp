/*
 * Each public coroutine checks what it can before locking, then hands a lambda to
 * config::commit_settings_change. The lambda edits a settings copy and reports Changed, Unchanged
 * or a failure. The lambdas capture locals by reference and fill reply values (`reply`,
 * `restored`), which are read only after the commit succeeds. The helpers find modes by exact id,
 * keep id lists free of duplicates, and hold the Base profile to its fixed shape: other modes lose
 * their own models and languages, while the Base profile's models become the global settings.
 */
#include "modes/mode_editing.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include "config/builtin_modes.hpp"
#include "config/effective.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"

namespace dikto::modes {
namespace {

constexpr std::string_view kBaseModeId = "default";

// Exact, case-sensitive id comparison; the first match wins.
std::vector<config::DictationMode>::iterator find_mode(config::AppConfig& config, std::string_view id) {
  return std::ranges::find(config.modes, id, &config::DictationMode::id);
}

void append_once(std::vector<std::string>& ids, std::string_view id) {
  if (std::ranges::find(ids, id) == ids.end()) ids.emplace_back(id);
}

// A mode other than the Base profile takes its models and languages from the
// global settings.
void inherit_models(config::DictationMode& mode) {
  // Reset to default values and an empty list, the form in which an inheriting mode is stored.
  mode.voice_model = {};
  mode.language_model = {};
  mode.languages.clear();
}

// The Base profile as it must be, its models and languages made the global ones.
void keep_base_profile(config::AppConfig& config, config::DictationMode& base) {
  base.name = "Base";
  base.ai_instructions.clear();
  base.context = {};
  base.improve_enabled = false;
  base.is_builtin = true;
  base.is_deletable = false;
  // An inheriting speech model leaves the global one alone, and an empty language list keeps the
  // global languages; the language model is copied in every case, even when empty.
  if (!config::is_inherit_model_ref(base.voice_model)) config.voice_model = base.voice_model;
  config.language_model = base.language_model;
  if (!base.languages.empty()) config.languages = base.languages;
}

// The commit's refusal or save error, else success.
Status committed_status(const Result<std::optional<config::AppConfig>>& committed) {
  // Drops the saved-settings value; callers only need success or the error.
  if (!committed) return fail(committed.error());
  return ok();
}

}  // namespace

boost::asio::awaitable<Result<config::DictationMode>> create_mode(config::SettingsAccess access,
                                                                  config::DictationMode mode) {
  // A UUID failure ends the call before the settings are touched.
  auto id = encoding::uuid_v4();
  if (!id) co_return std::unexpected(std::move(id.error()));
  mode.id = std::move(*id);
  // The colour is derived from the new id, so this must follow the id assignment.
  if (text::is_blank(mode.accent_color)) mode.accent_color = config::default_accent_color(mode.id);
  mode.created_at = config::settings_timestamp(*access.clock);
  mode.updated_at = mode.created_at;
  mode.is_builtin = false;
  mode.is_deletable = true;
  inherit_models(mode);
  // Appends a clone, so `mode` can still be answered after the commit.
  auto committed = co_await config::commit_settings_change(access, [&mode](config::AppConfig& copy) -> Result<config::Edit> {
    copy.modes.push_back(config::clone_dictation_mode(mode));
    return config::Edit::Changed;
  });
  if (Status done = committed_status(committed); !done) co_return std::unexpected(std::move(done.error()));
  co_return mode;
}

boost::asio::awaitable<Status> update_mode(config::SettingsAccess access, config::DictationMode mode) {
  const time::Clock& clock = *access.clock;
  // `mode` is moved into the stored slot inside the lambda, so it must not be read after the
  // commit.
  auto committed = co_await config::commit_settings_change(access, [&](config::AppConfig& copy) -> Result<config::Edit> {
    const auto stored = find_mode(copy, mode.id);
    if (stored == copy.modes.end()) return fail("Mode not found");
    // The Base profile is reshaped and pushes its models into the global settings on the same
    // copy, so both are saved together.
    if (mode.id == kBaseModeId) {
      keep_base_profile(copy, mode);
    } else {
      inherit_models(mode);
    }
    mode.updated_at = config::settings_timestamp(clock);
    *stored = std::move(mode);
    return config::Edit::Changed;
  });
  co_return committed_status(committed);
}

boost::asio::awaitable<Status> delete_mode(config::SettingsAccess access, std::string mode_id,
                                           std::function<void()> forget_auto_activation) {
  // Checked up front, so the Base profile is refused whatever its stored is_deletable flag says.
  if (mode_id == kBaseModeId) co_return fail("The Base profile cannot be deleted.");
  auto committed = co_await config::commit_settings_change(
      access,
      [&mode_id](config::AppConfig& copy) -> Result<config::Edit> {
        const auto stored = find_mode(copy, mode_id);
        if (stored == copy.modes.end()) return fail("Mode not found");
        if (!stored->is_deletable) return fail("This mode cannot be deleted.");
        // A deleted built-in mode is remembered in removed_builtin_ids; append_once keeps each id
        // listed once.
        if (stored->is_builtin) append_once(copy.removed_builtin_ids, mode_id);
        copy.modes.erase(stored);
        // Every deletion, built-in or not, is recorded once in sync_pending_mode_deletes.
        append_once(copy.sync_pending_mode_deletes, mode_id);
        // An active or default id that named the deleted mode falls back to the Base profile, so
        // neither id is left naming a missing mode.
        if (copy.active_mode_id == mode_id) copy.active_mode_id = kBaseModeId;
        if (copy.default_mode_id == mode_id) copy.default_mode_id = kBaseModeId;
        return config::Edit::Changed;
      },
      std::move(forget_auto_activation));
  co_return committed_status(committed);
}

boost::asio::awaitable<Result<config::DictationMode>> reset_mode_prompt(config::SettingsAccess access,
                                                                        std::string mode_id) {
  // A mode with no canonical prompt is refused before the lock is taken.
  const std::optional<std::string> canonical = config::canonical_builtin_prompt(mode_id);
  if (!canonical) co_return fail("Only built-in dictation modes can be reset.");
  const time::Clock& clock = *access.clock;
  config::DictationMode reply;
  auto committed = co_await config::commit_settings_change(access, [&](config::AppConfig& copy) -> Result<config::Edit> {
    const auto stored = find_mode(copy, mode_id);
    if (stored == copy.modes.end()) return fail("Mode not found");
    if (!stored->is_builtin) return fail("Only built-in dictation modes can be reset.");
    // Instructions that differ only in surrounding white space count as already reset: nothing is
    // saved and updated_at is unchanged, but the stored mode is still answered.
    if (text::trim(stored->ai_instructions) == text::trim(*canonical)) {
      reply = config::clone_dictation_mode(*stored);
      return config::Edit::Unchanged;
    }
    stored->ai_instructions = *canonical;
    stored->updated_at = config::settings_timestamp(clock);
    reply = config::clone_dictation_mode(*stored);
    return config::Edit::Changed;
  });
  if (Status done = committed_status(committed); !done) co_return std::unexpected(std::move(done.error()));
  co_return reply;
}

boost::asio::awaitable<std::vector<std::string>> list_missing_builtin_modes(
    async::AsyncMutex<config::ConfigStore>& store) {
  config::AppConfig settings;
  {
    // The lock is held only while copying; the missing-mode scan runs on the clone after release.
    auto held = co_await store.lock();
    settings = config::clone_app_config(held->config);
  }
  co_return config::missing_builtin_mode_ids(settings);
}

boost::asio::awaitable<Result<std::vector<config::DictationMode>>> restore_missing_builtin_modes(
    config::SettingsAccess access, std::vector<std::string> mode_ids) {
  // An empty request answers an empty list without committing.
  if (mode_ids.empty()) co_return std::vector<config::DictationMode>{};
  for (const std::string& id : mode_ids) {
    // Every id is checked before the commit, so a single unknown id rejects the whole request.
    if (std::ranges::find(config::kRestorableBuiltinModeIds, id) == config::kRestorableBuiltinModeIds.end()) {
      co_return fail("Cannot restore built-in mode: ", id);
    }
  }
  const time::Clock& clock = *access.clock;
  std::vector<config::DictationMode> restored;
  auto committed = co_await config::commit_settings_change(access, [&](config::AppConfig& copy) -> Result<config::Edit> {
    // Cleared at the start of the edit, so `restored` holds only what this run of the edit
    // appended.
    restored.clear();
    // Built with the current timestamp, so restored modes are stamped now.
    const std::vector<config::DictationMode> table = config::build_default_modes(config::settings_timestamp(clock));
    for (const std::string& id : mode_ids) {
      // Skips modes already present, including an id asked twice: the second copy finds the mode
      // the first one restored.
      if (find_mode(copy, id) != copy.modes.end()) continue;
      const auto builtin = std::ranges::find(table, id, &config::DictationMode::id);
      copy.modes.push_back(config::clone_dictation_mode(*builtin));
      restored.push_back(config::clone_dictation_mode(*builtin));
      std::erase(copy.removed_builtin_ids, id);
    }
    // When nothing was restored the edit reports Unchanged, so nothing is saved.
    return restored.empty() ? config::Edit::Unchanged : config::Edit::Changed;
  });
  if (Status done = committed_status(committed); !done) co_return std::unexpected(std::move(done.error()));
  co_return restored;
}

}  // namespace dikto::modes
