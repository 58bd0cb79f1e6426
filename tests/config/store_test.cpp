// Loading config.json in every state it can be found in, saving through the
// temporary twin, and announcing the settings to the front end.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/codec/app_config_codec.hpp"
#include "config/store.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "support/log_capture.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "support/failing_random.hpp"
#include "temp_config_dir.hpp"

namespace dikto::config {
namespace {

using dikto::testing::LogCapture;
using testing::TempConfigDir;
using Json = nlohmann::ordered_json;

// Compares each captured message as a whole, so the text must match exactly.
bool has_message(const LogCapture& logs, std::string_view text) {
  const auto messages = logs.messages();
  return std::ranges::find(messages, std::string(text)) != messages.end();
}

// Substring match, for messages that carry a variable tail such as a parser's error text.
bool any_message_contains(const LogCapture& logs, std::string_view text) {
  return std::ranges::any_of(logs.messages(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// The text a first run writes: the defaults as saved on this kind of build.
std::string saved_defaults(bool prerelease) {
  // A first load in an empty folder writes the defaults. The file's bytes then serve as a current,
  // untouched config for other tests.
  TempConfigDir dir;
  EXPECT_TRUE(load_config(dir.dir(), prerelease).has_value());
  return dir.read_config();
}

// ordered_json keeps member order, so dump(2) of an edited copy stays laid out like the saved
// file.
Json saved_defaults_json(bool prerelease = false) { return Json::parse(saved_defaults(prerelease)); }

std::string pretty_text(const AppConfig& config) {
  std::string out;
  serialize_app_config_pretty(config, out);
  return out;
}

// Uses the strict codec. A failure is reported to gtest and a default record is returned, so later
// expectations fail instead of crashing.
AppConfig strict_read(const std::string& text) {
  auto parsed = parse_app_config_json(text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return parsed.value_or(AppConfig{});
}

// Both build kinds are covered. A pre-release first run picks the beta channel, turns telemetry on
// and creates a sync device id; a release first run does none of these. The folder must be 0700,
// the file 0600, and no .tmp twin may be left behind after the rename.
TEST(LoadConfig, MissingFileWritesDefaultsPrivately) {
  for (const bool prerelease : {true, false}) {
    SCOPED_TRACE(prerelease ? "pre-release build" : "release build");
    TempConfigDir dir;
    LogCapture logs;
    auto store = load_config(dir.dir(), prerelease);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->path, dir.config_path());
    EXPECT_TRUE(has_message(logs, "No config file found, using defaults"));

    const AppConfig written = strict_read(dir.read_config());
    EXPECT_EQ(written.update_channel, prerelease ? UpdateChannel::beta : UpdateChannel::stable);
    EXPECT_EQ(written.privacy.telemetry_enabled, prerelease);
    EXPECT_EQ(written.sync_device_id.has_value(), prerelease);
    // The id on disk equals the one in memory, so the store does not create a second id after
    // writing.
    EXPECT_EQ(written.sync_device_id, store->config.sync_device_id);
    EXPECT_EQ(TempConfigDir::mode_of(dir.dir()), 0700u);
    EXPECT_EQ(TempConfigDir::mode_of(dir.config_path()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir.dir() / "config.json.tmp"));
  }
}

TEST(LoadConfig, CurrentFileWithNothingToChangeIsNotRewritten) {
  TempConfigDir dir;
  const std::string text = saved_defaults(false);
  dir.write_config(text);
  // Together with the byte comparison, the unchanged mtime below shows the file was neither
  // rewritten nor touched.
  dir.age_config();
  const auto before = dir.config_mtime();
  LogCapture logs;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(dir.read_config(), text);
  EXPECT_EQ(dir.config_mtime(), before);
  EXPECT_FALSE(any_message_contains(logs, "persisted"));
  EXPECT_TRUE(dir.backups().empty());
}

TEST(LoadConfig, FileWithoutVersionIsWrittenBackWithIt) {
  TempConfigDir dir;
  Json file = saved_defaults_json();
  // Without config_version no migration step runs, yet the file is still persisted with the
  // current version.
  file.erase("config_version");
  dir.write_config(file.dump(2));
  LogCapture logs;
  ASSERT_TRUE(load_config(dir.dir(), false).has_value());
  EXPECT_FALSE(any_message_contains(logs, "Migrated config"));
  EXPECT_TRUE(has_message(logs, "Upgraded config persisted to disk."));
  // 29 is the app's config version, as the newer-file message below states.
  EXPECT_EQ(Json::parse(dir.read_config()).at("config_version"), 29);
}

TEST(LoadConfig, OlderFileIsMigratedAndWrittenBack) {
  TempConfigDir dir;
  Json file = saved_defaults_json();
  // Version 27 is migrated one step at a time, 27 to 28 and then 28 to 29, with one log line per
  // step.
  file["config_version"] = 27;
  dir.write_config(file.dump(2));
  LogCapture logs;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(has_message(logs, "Migrated config from v27 to v28"));
  EXPECT_TRUE(has_message(logs, "Migrated config from v28 to v29"));
  EXPECT_TRUE(has_message(logs, "Upgraded config persisted to disk."));
  const AppConfig written = strict_read(dir.read_config());
  EXPECT_EQ(written.config_version, 29u);
  EXPECT_TRUE(written.sync_config_dirty);  // step 28 always marks sync dirty
  // The record kept in memory is exactly the one written to disk.
  EXPECT_EQ(written, store->config);
}

// A version above 29 leaves the file's bytes and mtime alone. Only onboarding_complete,
// dictation_enabled, user_email and non-blank provider keys are carried over. Every other setting,
// such as hotkey, takes its default "Ctrl+Win".
TEST(LoadConfig, NewerFileIsLeftAloneAndOnlyIdentityIsKept) {
  TempConfigDir dir;
  Json file = saved_defaults_json();
  file["config_version"] = 30;
  file["onboarding_complete"] = true;
  file["dictation_enabled"] = false;
  file["user_email"] = "a@example.org";
  file["provider_keys"] = {{"groq", "gsk-1"}, {"openai", "  "}};
  file["hotkey"] = "Ctrl+Alt+X";
  const std::string text = file.dump(2);
  dir.write_config(text);
  dir.age_config();
  const auto before = dir.config_mtime();
  LogCapture logs;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(has_message(
      logs, "Config file version 30 is newer than app version 29; using defaults and not overwriting file."));
  EXPECT_EQ(dir.read_config(), text);
  EXPECT_EQ(dir.config_mtime(), before);
  EXPECT_TRUE(store->config.onboarding_complete);
  EXPECT_FALSE(store->config.dictation_enabled);
  EXPECT_EQ(store->config.user_email, "a@example.org");
  // The blank "  " openai key is dropped; only groq survives.
  EXPECT_EQ(store->config.provider_keys, (StringMap{{"groq", "gsk-1"}}));
  EXPECT_EQ(store->config.hotkey, "Ctrl+Win");
  // A later save would replace the file: its bytes are kept beside it, once.
  ASSERT_TRUE(load_config(dir.dir(), false).has_value());
  // Two loads have run by now, yet there is one backup, so reloading the same newer file adds no
  // further copy.
  const auto backups = dir.backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(TempConfigDir::read(backups[0]), text);
}

TEST(LoadConfig, TextThatIsNotJsonIsRepairedKeepingOnlyTheOnboardingFlag) {
  const Json defaults = saved_defaults_json();
  struct Case {
    std::string name;
    std::string text;
    bool onboarding;
  };
  std::string cut = defaults.dump(2);
  // Halving the pretty text cuts it inside the JSON. The expected flag is false, which is also the
  // default.
  cut.resize(cut.size() / 2);
  // The raw scan accepts spaces, a newline and a tab around the colon, and ignores whatever
  // follows the flag.
  const std::vector<Case> cases{
      {"cut off without the flag", cut, false},
      {"flag in odd spacing", "{\"onboarding_complete\"  :\n\ttrue, \"hotkey\": ", true},
      {"flag false", "{\"onboarding_complete\": false,", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfigDir dir;
    dir.write_config(c.text);
    LogCapture logs;
    auto store = load_config(dir.dir(), false);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->config.onboarding_complete, c.onboarding);
    // Only onboarding_complete is recovered from corrupt text; dictation_enabled goes back to its
    // default true.
    EXPECT_TRUE(store->config.dictation_enabled);
    EXPECT_TRUE(any_message_contains(logs, "Config strict parse failed ("));
    EXPECT_TRUE(has_message(logs, fmt::format("Preserved onboarding_complete={} from raw string (corrupt JSON).",
                                              c.onboarding)));
    EXPECT_TRUE(has_message(logs, "Repaired config file written."));
    // The repaired file is strict-readable and keeps the recovered flag.
    EXPECT_EQ(strict_read(dir.read_config()).onboarding_complete, c.onboarding);
    const auto backups = dir.backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(TempConfigDir::read(backups[0]), c.text);
    // The backup keeps the original bytes and gets the same 0600 mode as config.json.
    EXPECT_EQ(TempConfigDir::mode_of(backups[0]), 0600u);
  }
}

// Valid JSON that the strict reader refuses falls back to a generic read. That read keeps
// onboarding_complete, dictation_enabled and provider_keys entries whose name and value are
// non-blank strings, while hotkey and update_channel return to their defaults.
TEST(LoadConfig, JsonTheStrictReaderRefusesKeepsFlagsAndKeysWithoutLoggingSecrets) {
  TempConfigDir dir;
  Json file = saved_defaults_json();
  file["onboarding_complete"] = true;
  file["dictation_enabled"] = false;
  file["hotkey"] = "Ctrl+Alt+Q";
  file["update_channel"] = "sk-live-secret";  // refused by the strict reader, quoted in its error
  // Of these four entries only groq survives: a blank value, a number value and a blank name are
  // each dropped.
  file["provider_keys"] = {{"groq", "gsk-secret"}, {"openai", "  "}, {"xai", 5}, {" ", "k"}};
  const std::string text = file.dump(2);
  dir.write_config(text);
  LogCapture logs;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  const AppConfig& c = store->config;
  EXPECT_TRUE(c.onboarding_complete);
  EXPECT_FALSE(c.dictation_enabled);
  EXPECT_EQ(c.provider_keys, (StringMap{{"groq", "gsk-secret"}}));
  EXPECT_EQ(c.hotkey, "Ctrl+Win");
  EXPECT_EQ(c.update_channel, UpdateChannel::stable);
  EXPECT_TRUE(has_message(logs, "Preserved critical flags from JSON Value: onboarding_complete=true, "
                                "dictation_enabled=false"));
  EXPECT_TRUE(has_message(logs, "Repaired config file written."));
  // The strict reader's error quotes the refused value, so the logged error must be redacted. No
  // provider key may appear in the log either.
  EXPECT_FALSE(any_message_contains(logs, "sk-live-secret"));
  EXPECT_FALSE(any_message_contains(logs, "gsk-secret"));
  const AppConfig written = strict_read(dir.read_config());
  EXPECT_EQ(written.provider_keys, c.provider_keys);
  EXPECT_FALSE(written.dictation_enabled);
  const auto backups = dir.backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(TempConfigDir::read(backups[0]), text);
}

TEST(LoadConfig, ByteOrderMarkAndInvalidUtf8AreBackedUpNotFatal) {
  const Json defaults = saved_defaults_json();
  Json onboarded = defaults;
  onboarded["onboarding_complete"] = true;
  std::string bad = onboarded.dump(2);
  // The four bytes "Ctrl" become "Ct", 0xFF, "l". A 0xFF byte is never valid UTF-8, while the rest
  // of the text stays well-formed JSON.
  bad.replace(bad.find("Ctrl+Win"), 4, "Ct\xFFl");

  // EF BB BF is the UTF-8 byte-order mark.
  const std::string bom = "\xEF\xBB\xBF" + onboarded.dump(2);
  {
    SCOPED_TRACE("byte-order mark");
    TempConfigDir dir;
    dir.write_config(bom);
    LogCapture logs;
    auto store = load_config(dir.dir(), false);
    ASSERT_TRUE(store.has_value());
    EXPECT_TRUE(store->config.onboarding_complete);
    // The mark does not cause a strict parse failure. A backup of the marked bytes is still made.
    EXPECT_FALSE(any_message_contains(logs, "strict parse failed"));
    ASSERT_EQ(dir.backups().size(), 1u);
    EXPECT_EQ(TempConfigDir::read(dir.backups()[0]), bom);
  }
  {
    SCOPED_TRACE("invalid UTF-8");
    TempConfigDir dir;
    dir.write_config(bad);
    LogCapture logs;
    auto store = load_config(dir.dir(), false);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_TRUE(store->config.onboarding_complete);
    // Invalid UTF-8 does fail the strict parse, yet onboarding_complete is still recovered from
    // the raw text.
    EXPECT_TRUE(any_message_contains(logs, "Config strict parse failed (Invalid UTF-8"));
    EXPECT_TRUE(has_message(logs, "Repaired config file written."));
    ASSERT_EQ(dir.backups().size(), 1u);
    EXPECT_EQ(TempConfigDir::read(dir.backups()[0]), bad);
  }
}

// Each corrupt file is loaded and backed up in turn, giving kKeptConfigBackups + 2 backups in all,
// so the two oldest are pruned. If the limit is N, the survivors run from "not json 2" to "not
// json N+1". backups() lists them oldest first, as the front and back checks rely on.
TEST(LoadConfig, OnlyTheNewestBackupsAreKept) {
  TempConfigDir dir;
  for (std::size_t i = 0; i < kKeptConfigBackups + 2; ++i) {
    dir.write_config("not json " + std::to_string(i));
    ASSERT_TRUE(load_config(dir.dir(), false).has_value());
  }
  const auto backups = dir.backups();
  ASSERT_EQ(backups.size(), kKeptConfigBackups);
  EXPECT_EQ(TempConfigDir::read(backups.back()), "not json " + std::to_string(kKeptConfigBackups + 1));
  EXPECT_EQ(TempConfigDir::read(backups.front()), "not json 2");
}

// A link pointing at itself makes stat fail. load_config must return the error rather than treat
// the file as absent and write defaults over it; the link is left in place.
TEST(LoadConfig, UnreadableMetadataIsAnErrorNotAFreshStart) {
  TempConfigDir dir;
  std::filesystem::create_directories(dir.dir());
  std::filesystem::create_symlink("config.json", dir.config_path());  // a loop: stat fails with ELOOP
  LogCapture logs;
  auto store = load_config(dir.dir(), false);
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(store.error().starts_with("Failed to read config file metadata ")) << store.error();
  EXPECT_TRUE(std::filesystem::is_symlink(dir.config_path()));
}

// Legacy fields are migrated even at the current version. Per case, languages come from language
// and secondary_language: "auto" is skipped, both absent gives "en", a duplicate is kept once, and
// an empty primary is skipped. The legacy key under a blank provider is dropped, while
// command_config's key moves into api_keys, models and provider_keys. With Toggle mode the hotkey
// moves to toggle_dictation_hotkey, zero retry and threshold values become 1, and a non-default
// active mode is reset.
TEST(LoadConfig, LegacyFieldsMoveToTheirPresentPlaces) {
  TempConfigDir dir;
  Json file = saved_defaults_json();
  file["stt_config"]["provider"] = "  ";
  file["stt_config"]["api_key"] = "old-stt-key";
  file["command_config"]["provider"] = "openai";
  file["command_config"]["api_key"] = "old-cmd-key";
  file["command_config"]["model"] = "gpt-x";
  file["recording_mode"] = "Toggle";
  file["hotkey"] = "Ctrl+Win";
  file.erase("toggle_dictation_hotkey");
  file["formatting"]["retry_attempts"] = 0;
  file["formatting"]["clipboard_threshold"] = 0;
  file["active_mode_id"] = "email";
  file["default_mode_id"] = "default";
  file["provider_keys"] = Json::object();

  struct Languages {
    Json language, secondary;
    std::vector<std::string> expected;
  };
  const std::vector<Languages> cases{
      {"auto", "de", {"de"}}, {nullptr, nullptr, {"en"}}, {"fr", "fr", {"fr"}}, {"", "es", {"es"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.front());
    // Each case clears languages and both legacy fields first, so only that case's values are on
    // disk before the file is rewritten.
    file["languages"] = Json::array();
    file.erase("language");
    file.erase("secondary_language");
    if (!c.language.is_null()) file["language"] = c.language;
    if (!c.secondary.is_null()) file["secondary_language"] = c.secondary;
    dir.write_config(file.dump(2));
    LogCapture logs;
    auto store = load_config(dir.dir(), false);
    ASSERT_TRUE(store.has_value()) << store.error();
    const AppConfig& cfg = store->config;
    EXPECT_EQ(cfg.languages, c.expected);
    EXPECT_FALSE(cfg.language.has_value());
    EXPECT_TRUE(cfg.stt_config.api_keys.empty());  // dropped: blank provider
    EXPECT_FALSE(cfg.stt_config.api_key.has_value());
    EXPECT_EQ(cfg.command_config.api_keys, (StringMap{{"openai", "old-cmd-key"}}));
    EXPECT_EQ(cfg.command_config.models, (StringMap{{"openai", "gpt-x"}}));
    EXPECT_EQ(cfg.provider_keys, (StringMap{{"openai", "old-cmd-key"}}));
    EXPECT_EQ(cfg.toggle_dictation_hotkey, "Ctrl+Win");
    EXPECT_FALSE(cfg.hotkey.has_value());
    EXPECT_FALSE(cfg.recording_mode.has_value());
    EXPECT_EQ(cfg.formatting.retry_attempts, 1u);
    EXPECT_EQ(cfg.formatting.clipboard_threshold, 1u);
    EXPECT_EQ(cfg.active_mode_id, "default");
    EXPECT_TRUE(has_message(logs, "Reconciling active_mode_id 'email' \u2192 default_mode_id 'default' after load "
                                  "(likely interrupted auto-activate)."));
  }
}

TEST(LoadConfig, MissingFolderIsCreated) {
  TempConfigDir dir;
  // TempConfigDir starts with no folder at all.
  ASSERT_FALSE(std::filesystem::exists(dir.dir()));
  ASSERT_TRUE(load_config(dir.dir(), false).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir.dir()));
}

// Saving normalises the record: the version is forced to 29, a keystroke delay of 250 comes back
// as 100, telemetry is forced on for a pre-release build, the removed "default" mode returns and
// the existing device id is kept. The text goes to config.json.tmp and then takes exactly one
// rename onto config.json.
TEST(SaveConfig, NormalisesStoresAndWritesThroughTheTemporaryTwin) {
  TempConfigDir dir;
  auto store = load_config(dir.dir(), true);
  ASSERT_TRUE(store.has_value());
  const auto first_id = store->config.sync_device_id;
  ASSERT_TRUE(first_id.has_value());

  AppConfig next = store->config;
  next.formatting.keystroke_delay_ms = 250;
  next.privacy.telemetry_enabled = false;
  std::erase_if(next.modes, [](const DictationMode& m) { return m.id == "default"; });
  next.config_version = 3;

  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renames;
  // The hook records each rename and still performs it with ::rename, so the save can complete.
  files::ScopedRenameHook hook([&](const std::filesystem::path& from, const std::filesystem::path& to) -> Status {
    renames.emplace_back(from, to);
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(files::os_error_text(errno));
    return ok();
  });
  ASSERT_TRUE(save_config(*store, next, true).has_value());
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].first, dir.dir() / "config.json.tmp");
  EXPECT_EQ(renames[0].second, dir.config_path());

  const AppConfig written = strict_read(dir.read_config());
  // After a successful save the store's in-memory record matches the written one exactly.
  EXPECT_EQ(pretty_text(written), pretty_text(store->config));
  EXPECT_EQ(written.config_version, 29u);
  EXPECT_EQ(written.formatting.keystroke_delay_ms, 100u);
  EXPECT_TRUE(written.privacy.telemetry_enabled);
  EXPECT_EQ(written.sync_device_id, first_id);
  EXPECT_NE(std::ranges::find(written.modes, "default", &DictationMode::id), written.modes.end());
  EXPECT_EQ(TempConfigDir::mode_of(dir.config_path()), 0600u);
}

// Saving registers the new key with the log redactor. Clearing the list and loading again shows
// that loading registers keys read from the file too.
TEST(SaveConfig, LoadedAndSavedKeysAreKeptOutOfLogLines) {
  TempConfigDir dir;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  AppConfig next = store->config;
  next.provider_keys["groq"] = "gsk-saved-key-123";
  ASSERT_TRUE(save_config(*store, next, false).has_value());
  EXPECT_EQ(log::redact_secrets("key gsk-saved-key-123 used"), "key [secret redacted] used");

  // The next start registers the keys it finds in the file.
  log::set_secrets({});
  ASSERT_TRUE(load_config(dir.dir(), false).has_value());
  EXPECT_EQ(log::redact_secrets("gsk-saved-key-123"), "[secret redacted]");
  // Clears the registered secrets so later tests start with none.
  log::set_secrets({});
}

// When the rename fails, the old config.json bytes stay, the .tmp twin holds the new record and
// the store keeps its old record. The in-memory record is replaced only after the rename succeeds.
TEST(SaveConfig, FailedRenameKeepsTheOldFileAndTheOldRecordInMemory) {
  TempConfigDir dir;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  const std::string old_text = dir.read_config();
  AppConfig next = store->config;
  next.user_email = "new@example.org";
  files::ScopedRenameHook hook([](const auto&, const auto&) -> Status { return fail("Device or resource busy"); });
  const Status saved = save_config(*store, next, false);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to rename temp to config: Device or resource busy");
  EXPECT_EQ(dir.read_config(), old_text);
  EXPECT_EQ(strict_read(TempConfigDir::read(dir.dir() / "config.json.tmp")).user_email, "new@example.org");
  EXPECT_NE(store->config.user_email, "new@example.org");
}

TEST(SaveConfig, FailedWriteOfTheTemporaryFileChangesNothing) {
  TempConfigDir dir;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  const AppConfig before = store->config;
  const std::string old_text = dir.read_config();
  // A folder in the way of the temporary twin makes its write fail.
  std::filesystem::create_directory(dir.dir() / "config.json.tmp");
  AppConfig next = store->config;
  next.user_email = "new@example.org";
  const Status saved = save_config(*store, next, false);
  ASSERT_FALSE(saved.has_value());
  // The error comes from writing the temporary file, before any rename is tried.
  EXPECT_TRUE(saved.error().starts_with("Failed to write temp config: ")) << saved.error();
  EXPECT_EQ(dir.read_config(), old_text);
  EXPECT_EQ(store->config, before);
}

// FailingRandom makes random generation fail while it is in scope. A pre-release save of a record
// without a device id must create one, so the save fails before any write, leaving the file and
// the store unchanged.
TEST(SaveConfig, NoRandomBytesForTheDeviceIdIsAnErrorThatChangesNothing) {
  TempConfigDir dir;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  const std::string old_text = dir.read_config();
  AppConfig next = store->config;
  next.sync_device_id.reset();
  next.user_email = "new@example.org";
  test::FailingRandom no_random;
  const Status saved = save_config(*store, next, true);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to create the sync device id: Failed to generate random bytes for a UUID");
  EXPECT_EQ(dir.read_config(), old_text);
  EXPECT_NE(store->config.user_email, "new@example.org");
}

TEST(SaveConfig, RecreatesADeletedFolder) {
  TempConfigDir dir;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  // The whole folder is removed after loading, so the save must recreate it with mode 0700.
  std::filesystem::remove_all(dir.dir());
  LogCapture logs;
  ASSERT_TRUE(save_config(*store, store->config, false).has_value());
  EXPECT_TRUE(has_message(logs, "Creating parent directory: " + dir.dir().string()));
  EXPECT_EQ(TempConfigDir::mode_of(dir.dir()), 0700u);
  EXPECT_TRUE(std::filesystem::exists(dir.config_path()));
}

// Every rename fails, so the first run cannot write its defaults. Loading still returns a store
// and logs a Warn line with the full error chain.
TEST(SaveConfig, FailedFirstRunSaveIsLoggedAndLoadingGoesOn) {
  TempConfigDir dir;
  files::ScopedRenameHook hook([](const auto&, const auto&) -> Status { return fail("No space left on device"); });
  LogCapture logs;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  const auto& records = logs.lines();
  EXPECT_TRUE(std::ranges::any_of(records, [](const auto& r) {
    return r.level == log::Level::Warn &&
           r.message == "Could not write default config: Failed to rename temp to config: No space left on device";
  }));
}

// A child saves in a loop and is killed at a random moment; whatever moment
// it dies at, config.json is a whole file the strict reader accepts.
TEST(SaveConfig, KilledWhileSavingLeavesAReadableFile) {
  TempConfigDir dir;
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child detaches the log sink before its save loop.
      log::set_sink(nullptr);
      // The child saves through its own copy of the store.
      ConfigStore own = *store;
      for (int i = 0; i < 100000; ++i) {
        AppConfig next = own.config;
        next.user_email = "round" + std::to_string(round) + "-" + std::to_string(i) + "@example.org";
        // Between 0 and 49 snippets of 200 characters make the file's size change from save to
        // save, so a torn or mixed write would not parse.
        next.snippets.assign(static_cast<std::size_t>(i % 50), Snippet{"t", std::string(200, 'x')});
        (void)save_config(own, std::move(next), false);
      }
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    // The child is reaped before the file is read, so no save is still running.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    SCOPED_TRACE(round);
    auto parsed = parse_app_config_json(dir.read_config());
    // Whatever moment the kill lands at, config.json must pass the strict reader.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
  }
}

// Exactly one unlabelled settings_updated event is sent. Its payload carries beta_build and
// telemetry_forced equal to the build flag, and privacy.telemetry_enabled matching it. The tray
// callback is called once with dictation_enabled.
TEST(EmitSettingsUpdated, SendsTheWholeRecordWithTheBuildFlagsAndRefreshesTheTray) {
  AppConfig config = default_app_config();
  config.dictation_enabled = false;
  for (const bool prerelease : {false, true}) {
    SCOPED_TRACE(prerelease);
    platform::SimEventSink sink;
    std::vector<bool> tray;
    emit_settings_updated(sink, config, [&](bool enabled) { tray.push_back(enabled); }, prerelease);
    const auto events = sink.events_named("settings_updated");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].label.has_value());
    const Json payload = Json::parse(events[0].payload);
    EXPECT_EQ(payload.value("beta_build", false), prerelease);
    EXPECT_EQ(payload.value("telemetry_forced", false), prerelease);
    EXPECT_EQ(payload.at("privacy").at("telemetry_enabled"), prerelease);
    EXPECT_EQ(tray, std::vector<bool>{false});
  }
  platform::SimEventSink failing;
  failing.fail_with("window gone");
  // A failing sink and an empty tray callback must both be handled without throwing.
  emit_settings_updated(failing, config, {}, false);  // dropped silently
}

TEST(ProviderKeys, LegacyMapsAndPreviousRecordOnlyFillGaps) {
  AppConfig c;
  c.stt_config.api_keys = {{"groq", "stt-groq"}};
  c.command_config.api_keys = {{"groq", "cmd-groq"}, {"openai", "   "}};
  // Groq is taken from stt_config and the command map's groq does not override it. The blank
  // openai value is skipped, and both legacy maps are left as they were.
  merge_legacy_api_keys(c);
  EXPECT_EQ(c.provider_keys, (StringMap{{"groq", "stt-groq"}}));
  EXPECT_EQ(c.command_config.api_keys.size(), 2u);

  AppConfig previous;
  previous.provider_keys = {{"openai", "old"}, {"xai", "x"}, {"deepgram", " "}};
  AppConfig next;
  next.provider_keys = {{"xai", "new"}};
  // Keys from next win; previous only fills names missing from next. Blank values such as
  // deepgram's are not copied.
  merge_provider_keys(next, previous);
  EXPECT_EQ(next.provider_keys, (StringMap{{"openai", "old"}, {"xai", "new"}}));
}

TEST(Helpers, PrereleaseVersionAndRedaction) {
  // A pre-release version needs non-empty text after the hyphen, so "1.0.0-" does not count.
  EXPECT_TRUE(is_prerelease_version("1.0.0-beta.5"));
  EXPECT_FALSE(is_prerelease_version("1.0.0"));
  EXPECT_FALSE(is_prerelease_version("1.0.0-"));
  EXPECT_TRUE(is_prerelease_build());

  // The quoted string is redacted even when it contains an escaped quote. A backtick variant value
  // is redacted too, while a field name after "duplicate field" stays.
  EXPECT_EQ(redact_reader_error(R"(invalid type: string "sk-1\"2", expected a boolean at line 3 column 9)"),
            R"(invalid type: string "<redacted>", expected a boolean at line 3 column 9)");
  EXPECT_EQ(redact_reader_error("unknown variant `sk-9`, expected `stable` or `beta` at line 1 column 2"),
            "unknown variant `<redacted>`, expected `stable` or `beta` at line 1 column 2");
  EXPECT_EQ(redact_reader_error("duplicate field `hotkey` at line 2 column 3"),
            "duplicate field `hotkey` at line 2 column 3");
}

TEST(Helpers, OnboardingFromDisk) {
  // The raw scan finds the flag anywhere in the text, with any whitespace around the colon.
  EXPECT_TRUE(raw_onboarding_complete("x \"onboarding_complete\"\n : \ttrue"));
  EXPECT_FALSE(raw_onboarding_complete("\"onboarding_complete\": false"));

  AppConfig c;
  c.onboarding_complete = false;
  c.dictation_enabled = false;
  // When the disk text parses, dictation_enabled is taken from it.
  reconcile_onboarding_from_disk(c, R"({"onboarding_complete": true})");
  EXPECT_TRUE(c.onboarding_complete);
  EXPECT_TRUE(c.dictation_enabled);  // absent on disk reads as true

  AppConfig d;
  d.dictation_enabled = false;
  // When the text is not JSON, only onboarding_complete is recovered and dictation_enabled keeps
  // the record's value.
  reconcile_onboarding_from_disk(d, R"({"onboarding_complete": true, "dictation_enabled": false)");  // not JSON
  EXPECT_TRUE(d.onboarding_complete);
  EXPECT_FALSE(d.dictation_enabled);
}

// Loading reads the file's top-level facts in one pass beside the strict
// reader; what it takes for JSON is what a generic parser takes.
TEST(Helpers, OnboardingFromDiskReadsTheTextAsAGenericParserWould) {
  struct Case {
    std::string name;
    std::string text;
    bool json;
    // json is whether a generic parser accepts the text. When it does not, the record's false is
    // kept even though the text says true.
    bool dictation;  // after reconciling a record whose flag is false
  };
  // 500 nested arrays, deeper than the 128 levels the startup reader allows.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  const std::vector<Case> cases{
      {"absent flag reads as true", R"({"x": 1})", true, true},
      {"later duplicate wins", R"({"dictation_enabled": true, "dictation_enabled": false})", true, false},
      {"later non-boolean duplicate reads as absent", R"({"dictation_enabled": false, "dictation_enabled": 0})", true,
       true},
      {"escaped key", R"({"dictation\u005fenabled": false})", true, false},
      {"nesting deeper than any budget", R"({"dictation_enabled": false, "x": )" + deep + "}", true, false},
      {"number too small reads as zero", R"({"dictation_enabled": false, "x": 1e-400})", true, false},
      {"top level not an object", "[false]", true, true},
      {"number too large", R"({"dictation_enabled": true, "x": 1e400})", false, false},
      {"lone surrogate in an unused member", R"({"dictation_enabled": true, "x": ["\ud800"]})", false, false},
      {"trailing comma", R"({"dictation_enabled": true,})", false, false},
      {"second value", R"({"dictation_enabled": true} {})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first pins down that nlohmann's accept agrees with the expected json value.
    EXPECT_EQ(nlohmann::json::accept(c.text), c.json);
    AppConfig config;
    config.dictation_enabled = false;
    reconcile_onboarding_from_disk(config, c.text);
    EXPECT_EQ(config.dictation_enabled, c.dictation);
  }
}

TEST(LoadConfig, RefusedFileKeepsTheLastOfRepeatedProviderKeys) {
  TempConfigDir dir;
  // The strict reader refuses hotkey 5. The generic read then keeps the last groq value and drops
  // xai's array value.
  dir.write_config(R"({"hotkey": 5, "provider_keys": {"groq": "gsk-first", "groq": "gsk-last", "xai": ["x"]}})");
  auto store = load_config(dir.dir(), false);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->config.provider_keys, (StringMap{{"groq", "gsk-last"}}));
}

}  // namespace
}  // namespace dikto::config
