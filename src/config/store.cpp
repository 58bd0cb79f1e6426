/*
 * Loads config.json into a ConfigStore and writes it back. Loading reads the bytes, drops a
 * byte-order mark, mends invalid UTF-8, and runs the strict record parser alongside one
 * pull-reader scan (FileFacts) of the same text. That scan feeds the repair of refused files and
 * the onboarding reconciliation. A refused, newer or marked file is copied to a timestamped backup
 * first. Every loaded record goes through normalise_loaded and is written back when it was
 * migrated or lacks a version or prompt flag. save_config writes through a temp file and updates
 * memory only after the replace succeeds.
 */
#include "config/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include "config/secrets.hpp"
#include "config/builtin_commands.hpp"
#include "config/builtin_modes.hpp"
#include "config/codec/app_config_codec.hpp"
#include "config/migrations.hpp"
#include "config/text_rules.hpp"
#include "core/encoding.hpp"
#include "core/files.hpp"
#include "core/json/text_reader.hpp"
#include "core/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "platform/event_sink.hpp"

namespace dikto::config {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kStoreTarget = "dikto_voice::config";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// list_backups recognises only names with both this prefix and this suffix, so only those copies
// are counted, deduplicated and pruned.
constexpr std::string_view kBackupPrefix = "config-backup-";
constexpr std::string_view kBackupSuffix = ".json";

// What loading needs of the file beside the record: the top-level facts a
// generic JSON parse of the whole text would give. One pass of the pull
// reader with the rules of such a parse (any nesting depth, strings decoded,
// numbers converted, a later duplicate member wins), building no tree.
struct FileFacts {
  bool json = false;    // the text is one JSON value; nothing below holds otherwise
  bool object = false;  // ... and that value is an object
  // Set when the key is present at all, whatever its value.
  bool has_config_version = false;
  std::optional<bool> onboarding_complete;  // set when the member is a boolean
  std::optional<bool> dictation_enabled;
  // The string members of the "provider_keys" object.
  std::map<std::string, std::string, std::less<>> provider_keys;
};

// The members of the "provider_keys" object, at the reader's position.
Status read_provider_keys(json::TextReader& r, FileFacts& facts) {
  // Clearing first makes a later duplicate "provider_keys" member replace an earlier one entirely.
  // A non-object value is validated and leaves the map empty.
  facts.provider_keys.clear();
  if (r.peek_ws() != '{') return r.check_value();
  r.bump();
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return r.end_object();
    // Copied because the key view is invalidated by the next string read, here the value.
    std::string name(**key);
    if (Status st = r.colon(); !st) return st;
    if (r.peek_ws() != '"') {
      // A non-string value for a name removes any earlier string under that name, keeping "later
      // duplicate wins".
      facts.provider_keys.erase(name);
      if (Status st = r.check_value(); !st) return st;
      continue;
    }
    auto value = r.read_string();
    if (!value) return std::unexpected(std::move(value.error()));
    facts.provider_keys.insert_or_assign(std::move(name), std::move(*value));
  }
}

// A top-level member that matters when it is a boolean.
Status read_flag(json::TextReader& r, std::optional<bool>& slot) {
  const auto c = r.peek_ws();
  if (c != 't' && c != 'f') {
    // A non-boolean value resets the slot, so a later non-boolean duplicate undoes an earlier
    // boolean.
    slot.reset();
    return r.check_value();
  }
  auto value = r.read_bool();
  if (!value) return std::unexpected(std::move(value.error()));
  slot = *value;
  return ok();
}

Status read_top_level(json::TextReader& r, FileFacts& facts) {
  // A top-level value that is not an object is only validated; `object` stays false and no member
  // facts are gathered.
  if (r.peek_ws() != '{') return r.check_value();
  facts.object = true;
  r.bump();
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return r.end_object();
    const std::string_view name = **key;  // valid until the next string is read
    std::optional<bool>* flag = name == "onboarding_complete" ? &facts.onboarding_complete
                                : name == "dictation_enabled" ? &facts.dictation_enabled
                                                              : nullptr;
    const bool keys = name == "provider_keys";
    if (name == "config_version") facts.has_config_version = true;
    if (Status st = r.colon(); !st) return st;
    // Each member value is read by exactly one path, so the reader always ends positioned after
    // it, ready for the next key.
    Status st = flag ? read_flag(r, *flag) : keys ? read_provider_keys(r, facts) : r.check_value();
    if (!st) return st;
  }
}

FileFacts read_file_facts(std::string_view text) {
  FileFacts facts;
  json::TextReader r(text);
  // `json` is true only when the top-level value read without error and finish accepted what
  // follows it.
  facts.json = read_top_level(r, facts) && r.finish();
  return facts;
}

// Any unset prompt migration flag makes load_config write the record back after the migrations
// have run.
bool prompt_flags_all_set(const AppConfig& c) {
  return c.prompts_v2_migrated && c.coding_doc_prompts_transcribe_migrated && c.prompts_v3_migrated &&
         c.prompts_v4_migrated && c.prompts_v5_migrated && c.prompts_v6_migrated && c.prompts_v7_migrated &&
         c.prompts_v8_migrated;
}

std::vector<fs::path> list_backups(const fs::path& dir) {
  std::vector<fs::path> backups;
  std::error_code ec;
  // The error-code overload turns a missing or unreadable directory into an empty list instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kBackupPrefix) && name.ends_with(kBackupSuffix)) backups.push_back(entry.path());
  }
  // The timestamped names sort chronologically, so the last entry is the newest copy.
  std::ranges::sort(backups);
  return backups;
}

// Copies the bytes of a settings file that is about to be replaced or ignored
// beside it, keeping the newest kKeptConfigBackups copies. Names sort by time:
// config-backup-20261214T102436.123Z-000.json, the counter going up within
// one millisecond.
Status back_up_config_file(const fs::path& path, std::string_view bytes) {
  // Floored to milliseconds so the name's fraction and the seconds part agree; the time is
  // system-clock (UTC) time.
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%S}.{:03}Z", seconds, (now - seconds).count());
  const fs::path dir = path.parent_path();
  const std::string stem = std::string(kBackupPrefix) + stamp + "-";
  const auto existing_backups = list_backups(dir);
  // Only the newest copy is compared: identical bytes mean this file was already kept, and nothing
  // is written.
  if (!existing_backups.empty()) {
    // The same file found again at a later start (a newer version's file
    // stays in place): the copy already kept is enough.
    auto newest = files::read_file(existing_backups.back());
    if (newest && *newest == bytes) return ok();
  }
  // Within one millisecond stem the counter is one past the highest used. Example: "...-001.json"
  // exists, atoi reads 1, and the new copy gets "002".
  int next = 0;
  for (const auto& existing : existing_backups) {
    const std::string name = existing.filename().string();
    if (!name.starts_with(stem)) continue;
    next = std::max(next, std::atoi(name.c_str() + stem.size()) + 1);
  }
  const fs::path backup = dir / fmt::format("{}{:03}{}", stem, next, kBackupSuffix);
  // Written as a secret file because the copy holds provider keys like the original.
  if (Status s = files::write_synced(backup, bytes, /*secret=*/true); !s) {
    return fail("Failed to back up config file to " + backup.string() + ": " + s.error());
  }
  log::warn(kStoreTarget, "Kept a copy of the config file at {}", backup.string());

  // The directory is listed again so the new copy counts. Example: seven copies against a limit of
  // five removes indices 0 and 1, the oldest. Removal errors are ignored.
  const auto backups = list_backups(dir);
  std::error_code ec;
  for (std::size_t i = 0; i + kKeptConfigBackups < backups.size(); ++i) fs::remove(backups[i], ec);
  return ok();
}

// Adds a provider key unless its name or key is blank or the record has the name.
void add_provider_key(AppConfig& config, std::string_view id, std::string_view key) {
  if (is_blank(id) || is_blank(key)) return;
  // try_emplace keeps an existing entry, so whichever caller adds a provider first wins.
  config.provider_keys.try_emplace(std::string(id), key);
}

// Raises the loaded record's onboarding flags to what the file says.
void reconcile_onboarding(AppConfig& config, const FileFacts& facts, std::string_view text) {
  // Without parsed facts, only onboarding can be raised, through the raw text match;
  // dictation_enabled is left alone.
  if (!facts.json) {
    if (config.onboarding_complete) return;
    if (raw_onboarding_complete(text)) {
      log::info(kStoreTarget, "Reconciled onboarding_complete=true from raw disk string (in-memory fallback had false).");
      config.onboarding_complete = true;
    }
    return;
  }
  // Flags are only raised, never lowered: a false on disk cannot clear a true in memory.
  if (facts.onboarding_complete.value_or(false) && !config.onboarding_complete) {
    log::info(kStoreTarget, "Reconciled onboarding_complete=true from disk (in-memory fallback had false).");
    config.onboarding_complete = true;
  }
  // A file without a boolean dictation_enabled counts as enabled, matching what repair assumes.
  if (facts.dictation_enabled.value_or(true) && !config.dictation_enabled) config.dictation_enabled = true;
}

// Defaults plus what matters most of a file the strict reader refused.
AppConfig repair(const FileFacts& facts, std::string_view text) {
  AppConfig c = default_app_config();
  // Text that is not JSON at all keeps only the onboarding flag found by the raw match; everything
  // else is default.
  if (!facts.json) {
    c.onboarding_complete = raw_onboarding_complete(text);
    log::info(kStoreTarget, "Preserved onboarding_complete={} from raw string (corrupt JSON).", c.onboarding_complete);
    return c;
  }
  c.onboarding_complete = facts.onboarding_complete.value_or(false);
  c.dictation_enabled = facts.dictation_enabled.value_or(true);
  // Only non-blank string keys found in the file are kept; defaults supply the rest of the record.
  for (const auto& [id, key] : facts.provider_keys) add_provider_key(c, id, key);
  log::info(kStoreTarget, "Preserved critical flags from JSON Value: onboarding_complete={}, dictation_enabled={}",
            c.onboarding_complete, c.dictation_enabled);
  return c;
}

// Steps of loading that every parsed or repaired record goes through.
void normalise_loaded(AppConfig& c, const FileFacts& facts, std::string_view text) {
  // Legacy language fields are folded only when the list is empty. Example: language "auto",
  // secondary "de" gives ["de"]; "en" and "en" gives ["en"]; neither gives default_languages().
  if (c.languages.empty()) {
    auto language = std::exchange(c.language, std::nullopt);
    auto secondary = std::exchange(c.secondary_language, std::nullopt);
    if (language && !language->empty() && *language != "auto") c.languages.push_back(*language);
    if (secondary && !secondary->empty() && std::ranges::find(c.languages, *secondary) == c.languages.end()) {
      c.languages.push_back(*secondary);
    }
    if (c.languages.empty()) c.languages = default_languages();
  }
  // The legacy key is always taken out, but is kept under the provider's name only when the
  // provider is not blank and has no key there yet.
  if (auto key = std::exchange(c.stt_config.api_key, std::nullopt); key && !is_blank(c.stt_config.provider)) {
    c.stt_config.api_keys.try_emplace(c.stt_config.provider, std::move(*key));
  }
  // Without a provider the legacy command key and model are left in place, since there is no name
  // to file them under.
  if (c.command_config.provider) {
    const std::string& provider = *c.command_config.provider;
    if (auto key = std::exchange(c.command_config.api_key, std::nullopt)) {
      c.command_config.api_keys.try_emplace(provider, std::move(*key));
    }
    if (auto model = std::exchange(c.command_config.model, std::nullopt)) {
      c.command_config.models.try_emplace(provider, std::move(*model));
    }
  }
  // A Toggle recording mode moves the single hotkey to the toggle hotkey unless one is already
  // set; the mode itself is always cleared.
  if (c.recording_mode) {
    if (*c.recording_mode == RecordingMode::Toggle && !c.toggle_dictation_hotkey) {
      c.toggle_dictation_hotkey = std::exchange(c.hotkey, std::nullopt);
    }
    c.recording_mode.reset();
  }
  // Runs after the moves above, so keys just filed under providers reach provider_keys. The
  // default mode is ensured before the active mode is reset to it, and the prompt migrations run
  // in version order.
  merge_legacy_api_keys(c);
  ensure_default_mode(c);
  ensure_builtin_commands(c);
  reconcile_active_mode(c);
  migrate_mode_prompts_v2(c);
  migrate_prompts_transcribe(c);
  migrate_prompts_v3(c);
  migrate_message_prompt_v4(c);
  migrate_prompts_v5(c);
  migrate_prompts_v6(c);
  migrate_prompts_v7(c);
  migrate_prompts_v8(c);
  clamp_delivery_limits(c);
  reconcile_onboarding(c, facts, text);
}

}  // namespace

bool is_prerelease_version(std::string_view version) {
  // Example: "1.2.0-beta.1" is prerelease; "1.2.0-" (dash last) and "1.2.0" are not.
  const auto dash = version.find('-');
  return dash != std::string_view::npos && dash + 1 < version.size();
}

bool is_prerelease_build() { return is_prerelease_version(APP_VERSION); }

Result<ConfigStore> load_config(const fs::path& dir, bool prerelease) {
  log::info(kStoreTarget, "Dikto directory: {}", dir.string());
  const fs::path path = dir / "config.json";
  log::info(kStoreTarget, "Config will be saved to: {}", path.string());

  struct stat st {};
  // stat separates "no file", which is normal on first run, from failures that must stop loading.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      // Anything but a missing file (a permission problem, an I/O error) is
      // reported: writing defaults over a file we could not look at would lose it.
      return fail("Failed to read config file metadata " + path.string() + ": " + files::os_error_text(errno));
    }
    log::info(kStoreTarget, "No config file found, using defaults");
    // First run: defaults, with prerelease builds moved to the beta channel unless the channel is
    // locked. A failed write is only logged, and the in-memory store is still returned.
    ConfigStore store{default_app_config(), path};
    if (prerelease && !store.config.update_channel_locked) store.config.update_channel = UpdateChannel::beta;
    if (Status s = save_config(store, clone_app_config(store.config), prerelease); !s) {
      log::warn(kStoreTarget, "Could not write default config: {}", s.error());
    }
    return store;
  }

  auto bytes = files::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  log::debug(kStoreTarget, "Loading config from {}", path.string());

  // A byte-order mark or bytes that are not UTF-8 do not make the settings
  // unreadable: the original is kept as a backup and the text is read without them.
  bool backed_up = false;
  bool backup_failed = false;
  // Backs up the original bytes at most once per load. After a failure it does not retry, and
  // backup_failed later stops the repaired record from overwriting the damaged file.
  const auto back_up = [&] {
    if (backed_up || backup_failed) return;
    if (Status s = back_up_config_file(path, *bytes); !s) {
      log::warn(kStoreTarget, "{}", s.error());
      backup_failed = true;
    } else {
      backed_up = true;
    }
  };
  std::string_view text = *bytes;
  std::string mended;
  // The backup keeps the marked original; the mark is then dropped from the view so both readers
  // see plain JSON.
  if (text.starts_with(kBom)) {
    back_up();
    text.remove_prefix(kBom.size());
  }
  // Invalid UTF-8 is replaced by a lossy decode held in `mended`, which must outlive `text`. The
  // parse counts as failed, so the repair path runs on the mended text.
  Result<AppConfig> parsed = [&]() -> Result<AppConfig> {
    if (Status utf8 = text::validate_utf8(text); !utf8) {
      mended = text::from_utf8_lossy(text);
      text = mended;
      return std::unexpected(utf8.error());
    }
    return parse_app_config_json(text);
  }();
  // The scan runs on the same text the strict parser saw, after the mark was dropped and any
  // mending.
  const FileFacts facts = read_file_facts(text);

  AppConfig working;
  bool write_back = false;
  if (!parsed) {
    log::warn(kStoreTarget, "Config strict parse failed ({}), attempting auto-fix.", redact_reader_error(parsed.error()));
    back_up();
    working = repair(facts, text);
    if (backup_failed) {
      log::warn(kStoreTarget, "Repaired config kept in memory only: the damaged file could not be backed up.");
    } else {
      // A separate store is saved so the returned store is built only after normalise_loaded; the
      // file gets the repaired record as save_config normalises it.
      ConfigStore repaired{clone_app_config(working), path};
      if (Status s = save_config(repaired, clone_app_config(working), prerelease); !s) {
        log::warn(kStoreTarget, "Could not write repaired config: {}", s.error());
      } else {
        log::info(kStoreTarget, "Repaired config file written.");
      }
    }
  } else if (parsed->config_version == CURRENT_CONFIG_VERSION) {
    working = std::move(*parsed);
    // A current record from a file without "config_version" is written back so the version gets
    // recorded.
    if (facts.object && !facts.has_config_version) write_back = true;
  } else if (parsed->config_version < CURRENT_CONFIG_VERSION) {
    working = migrate_config(std::move(*parsed));
    write_back = true;
  } else {
    log::warn(kStoreTarget, "Config file version {} is newer than app version {}; using defaults and not overwriting file.",
              parsed->config_version, CURRENT_CONFIG_VERSION);
    // The newer file is backed up and left in place; only identity fields carry over into
    // defaults, and this branch requests no write-back itself.
    back_up();
    working = default_app_config();
    keep_identity_from_newer_config(working, *parsed);
  }

  if (!prompt_flags_all_set(working)) write_back = true;
  normalise_loaded(working, facts, text);

  ConfigStore store{std::move(working), path};
  // The logger learns the secrets before any later write logs messages.
  log::set_secrets(secrets_of(store.config));
  if (write_back) {
    // A failed write-back is only logged; the loaded store is still returned.
    if (Status s = save_config(store, clone_app_config(store.config), prerelease); !s) {
      log::warn(kStoreTarget, "Could not persist upgraded config to disk: {}", s.error());
    } else {
      log::info(kStoreTarget, "Upgraded config persisted to disk.");
    }
  }
  return store;
}

Status save_config(ConfigStore& store, AppConfig next, bool prerelease) {
  // Every save bounds delivery limits and ensures the default mode and built-in commands, whatever
  // the caller passed.
  clamp_delivery_limits(next);
  if (prerelease) {
    next.privacy.telemetry_enabled = true;
    // Prerelease builds always save with telemetry on and a sync device id. A failed id creation
    // aborts before anything is written.
    if (auto id = ensure_sync_device_id(next); !id) return fail("Failed to create the sync device id: ", id.error());
  }
  ensure_default_mode(next);
  ensure_builtin_commands(next);
  next.config_version = CURRENT_CONFIG_VERSION;

  const fs::path parent = store.path.parent_path();
  std::error_code ec;
  if (!parent.empty() && !fs::exists(parent, ec)) {
    log::info(kStoreTarget, "Creating parent directory: {}", parent.string());
    // A missing parent directory is created in private mode before writing.
    if (Status s = files::create_dirs(parent, /*private_mode=*/true); !s) {
      return fail("Failed to create directory: ", s.error());
    }
  }
  log::info(kStoreTarget, "Serializing config...");
  std::string text;
  text.reserve(128);
  serialize_app_config_pretty(next, text);
  log::info(kStoreTarget, "Config serialized, JSON length: {}", text.size());

  const fs::path tmp = files::temp_twin(store.path);
  log::info(kStoreTarget, "Writing config to temp {}", tmp.string());
  // Writing a synced temp twin and then replacing the file means config.json holds either the old
  // or the new text.
  if (Status s = files::write_synced(tmp, text, /*secret=*/true); !s) {
    return fail("Failed to write temp config: ", s.error());
  }
  if (Status s = files::replace_file(tmp, store.path); !s) {
    return fail("Failed to rename temp to config: ", s.error());
  }
  // Memory follows the file: a failed save leaves both on the previous record.
  store.config = std::move(next);
  log::set_secrets(secrets_of(store.config));
  log::info(kStoreTarget, "Config saved successfully to {}", store.path.string());
  return ok();
}

// Works on a copy, so the beta and telemetry flags for the front end never reach the stored
// record.
std::string settings_payload(const AppConfig& config, bool prerelease) {
  AppConfig copy = clone_app_config(config);
  copy.beta_build = prerelease;
  copy.telemetry_forced = prerelease;
  if (prerelease) copy.privacy.telemetry_enabled = true;
  std::string out;
  serialize_app_config_compact(copy, out);
  return out;
}

void emit_settings_updated(platform::EventSink& sink, const AppConfig& config, const TrayRefresh& refresh_tray,
                           bool prerelease) {
  (void)sink.emit("settings_updated", settings_payload(config, prerelease));
  if (refresh_tray) refresh_tray(config.dictation_enabled);
}

Result<std::string> ensure_sync_device_id(AppConfig& config) {
  // An existing id is kept. If generation fails, the record is left unchanged and the error
  // returned.
  if (!config.sync_device_id) {
    auto id = encoding::uuid_v4();
    if (!id) return std::unexpected(id.error());
    config.sync_device_id = std::move(*id);
  }
  return *config.sync_device_id;
}

void merge_legacy_api_keys(AppConfig& config) {
  // The speech keys are added before the command keys, so on a shared provider the speech key
  // wins; existing provider_keys win over both.
  for (const StringMap* source : {&config.stt_config.api_keys, &config.command_config.api_keys}) {
    for (const auto& [id, key] : *source) add_provider_key(config, id, key);
  }
}

void merge_provider_keys(AppConfig& next, const AppConfig& previous) {
  for (const auto& [id, key] : previous.provider_keys) add_provider_key(next, id, key);
}

void clamp_delivery_limits(AppConfig& config) {
  // Clamps in the field's own type. Example: a clipboard threshold of 0 becomes 1, and retry
  // attempts of 50 become 20.
  const auto at_least_one = [](auto& v, auto max) { v = std::clamp<std::remove_reference_t<decltype(v)>>(v, 1, max); };
  auto& f = config.formatting;
  // Zero delays are allowed; only the upper bound applies to delays.
  f.keystroke_delay_ms = std::min<std::uint64_t>(f.keystroke_delay_ms, 100);
  at_least_one(f.clipboard_threshold, 100000);
  at_least_one(f.retry_attempts, 20);
  f.retry_delay_ms = std::min<std::uint64_t>(f.retry_delay_ms, 5000);
  for (auto& rule : f.app_injection_rules) {
    // Per-application limits are bounded only where the rule sets them, leaving absent ones to the
    // global values.
    if (rule.keystroke_delay_ms) rule.keystroke_delay_ms = std::min<std::uint64_t>(*rule.keystroke_delay_ms, 100);
    if (rule.clipboard_threshold) at_least_one(*rule.clipboard_threshold, 100000);
  }
}

void keep_identity_from_newer_config(AppConfig& defaults, const AppConfig& newer) {
  // These flags and the decision switches are copied unconditionally; the optional profile strings
  // only when the newer record has them.
  defaults.onboarding_complete = newer.onboarding_complete;
  defaults.dictation_enabled = newer.dictation_enabled;
  defaults.decision_features = newer.decision_features;
  if (newer.user_email) defaults.user_email = newer.user_email;
  if (newer.onboarding_os_name) defaults.onboarding_os_name = newer.onboarding_os_name;
  if (newer.onboarding_os_version) defaults.onboarding_os_version = newer.onboarding_os_version;
  for (const auto& [id, key] : newer.provider_keys) add_provider_key(defaults, id, key);
}

void restore_provider_keys_from_json(AppConfig& config, const nlohmann::json& value) {
  // Anything other than an object with an object "provider_keys" adds nothing; non-string members
  // are skipped.
  if (!value.is_object()) return;
  const auto keys = value.find("provider_keys");
  if (keys == value.end() || !keys->is_object()) return;
  for (const auto& [id, key] : keys->items()) {
    if (key.is_string()) add_provider_key(config, id, key.get_ref<const std::string&>());
  }
}

bool raw_onboarding_complete(std::string_view text) {
  // Compiled once. If compilation fails, the answer is always false. The match can occur anywhere
  // in the text, not only at the top level.
  static const auto pattern = regex::Regex::compile(R"re("onboarding_complete"\s*:\s*true)re");
  return pattern && pattern->is_match(text);
}

void reconcile_onboarding_from_disk(AppConfig& config, std::string_view text) {
  reconcile_onboarding(config, read_file_facts(text), text);
}

void reconcile_active_mode(AppConfig& config) {
  // Whenever the two differ after load, the active mode falls back to the default mode.
  if (config.active_mode_id == config.default_mode_id) return;
  log::info(kStoreTarget,
            "Reconciling active_mode_id '{}' \u2192 default_mode_id '{}' after load (likely interrupted auto-activate).",
            config.active_mode_id, config.default_mode_id);
  config.active_mode_id = config.default_mode_id;
}

void set_active_mode_id(AppConfig& config, std::string_view id) {
  config.active_mode_id = std::string(id);
  config.default_mode_id = std::string(id);
}

std::string redact_reader_error(std::string_view error) {
  std::string out;
  out.reserve(error.size());
  constexpr std::string_view kVariant = "unknown variant `";
  std::size_t i = 0;
  while (i < error.size()) {
    // Every double-quoted span is replaced, skipping over backslash escapes. Example: `invalid
    // type: string "abc"` becomes `invalid type: string "<redacted>"`. An unterminated quote
    // swallows the rest.
    if (error[i] == '"') {
      std::size_t j = i + 1;
      while (j < error.size() && error[j] != '"') j += error[j] == '\\' ? 2 : 1;
      out += "\"<redacted>\"";
      i = j + 1;
    } else if (error.substr(i).starts_with(kVariant)) {
      const std::size_t end = error.find('`', i + kVariant.size());
      out += kVariant;
      out += "<redacted>`";
      i = end == std::string_view::npos ? error.size() : end + 1;
    } else {
      out += error[i++];
    }
  }
  return out;
}

}  // namespace dikto::config
