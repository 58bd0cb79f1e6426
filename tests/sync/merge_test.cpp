#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/builtin_commands.hpp"
#include "config/builtin_modes.hpp"
#include "config/codec/records.hpp"
#include "config/effective.hpp"
#include "config/store.hpp"
#include "history/database.hpp"
#include "history/embedding.hpp"
#include "history/entry_codec.hpp"
#include "history/entry_store.hpp"
#include "sync/blobs.hpp"
#include "sync/crypto.hpp"
#include "sync/merge.hpp"
#include "sync/sync_support.hpp"

namespace dikto::sync::merge {
namespace {

using config::AppConfig;
using config::AutoActivateOs;
using config::AutoActivateRule;
using config::DictationMode;
using config::ModeModelRef;
using config::VoiceCommandItem;
using Json = nlohmann::json;

constexpr std::string_view kBuilt = "2025-01-01T00:00:00Z";
constexpr std::string_view kSecret = "account-secret-1";

time::Instant at(std::string_view text) { return *time::parse_rfc3339(text); }

PullItem deletion(std::string_view bucket, std::string_view id, std::string_view updated_at = "2025-03-01T00:00:00Z") {
  return {std::string(id), std::string(bucket), "{}", std::string(updated_at), 1};
}

PullItem mode_item(const DictationMode& mode) {
  std::string payload;
  config::serialize_dictation_mode_compact(mode, payload);
  return {mode.id, "modes", payload, mode.updated_at, 0};
}

PullItem command_item(const VoiceCommandItem& command) {
  std::string payload;
  config::serialize_voice_command_item_compact(command, payload);
  return {command.id, "commands", payload, command.updated_at, 0};
}

PullItem entry_item(const history::Entry& entry) {
  return {entry.id, "entries", history::serialize_entry(entry), history::column_time(entry.updated_at), 0};
}

PullItem term_item(std::string id, std::string term, std::string updated_at,
                   std::optional<std::string> deleted_at = std::nullopt) {
  const std::string payload =
      serialize_dictionary_payload({id, std::move(term), "2025-01-01T00:00:00+00:00", updated_at, std::move(deleted_at)});
  return {std::move(id), "dictionary", payload, std::move(updated_at), 0};
}

PullItem blob_item(const SyncSettingsBlob& blob) {
  return {"_settings", "settings", serialize_settings_blob_compact(blob), blob.updated_at, 0};
}

PullItem keys_item(std::string_view map_json, std::string_view updated_at, std::string_view secret = kSecret) {
  auto envelope = crypto::seal_provider_keys(secret, updated_at, map_json);
  EXPECT_TRUE(envelope.has_value());
  return {"_keys", "provider_keys", envelope.value_or(""), std::string(updated_at), 0};
}

history::Entry note(std::string id, std::string_view updated_at, std::string content = "text") {
  history::Entry e;
  e.id = std::move(id);
  e.entry_type = "note";
  e.created_at = at("2025-01-01T00:00:00Z");
  e.updated_at = at(updated_at);
  e.sync_status = "synced";
  e.content = std::move(content);
  return e;
}

DictationMode builtin_mode(std::string_view id) {
  auto modes = config::build_default_modes(kBuilt);
  return *std::ranges::find(modes, id, &DictationMode::id);
}

VoiceCommandItem builtin_command(std::string_view id, std::string_view updated_at) {
  auto commands = config::builtin_commands(kBuilt);
  VoiceCommandItem command = *std::ranges::find(commands, id, &VoiceCommandItem::id);
  command.updated_at = std::string(updated_at);
  return command;
}

const DictationMode* find_mode(const AppConfig& c, std::string_view id) {
  auto it = std::ranges::find(c.modes, id, &DictationMode::id);
  return it == c.modes.end() ? nullptr : &*it;
}

VoiceCommandItem* find_command(AppConfig& c, std::string_view id) {
  auto it = std::ranges::find(c.commands, id, &VoiceCommandItem::id);
  return it == c.commands.end() ? nullptr : &*it;
}

// The settings copy and data.db of one device; a merge that succeeds is
// saved as the sync cycle saves it, and both files are read back by Python.
class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = history::open_db(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    conn = std::move(*opened);
    store.config = config::default_app_config(kBuilt, kBuilt);
    ASSERT_TRUE(config::save_config(store, config::clone_app_config(store.config), false));
  }

  // Merges into a copy of the stored settings, and saves the copy on success.
  Status merge(const std::vector<PullItem>& items, std::string_view secret = kSecret) {
    merged = config::clone_app_config(store.config);
    Status done = apply_pulled_items(conn, merged, items, secret);
    if (done) {
      EXPECT_TRUE(config::save_config(store, config::clone_app_config(merged), false));
    }
    return done;
  }
  void change(const std::function<void(AppConfig&)>& edit) {
    AppConfig next = config::clone_app_config(store.config);
    edit(next);
    ASSERT_TRUE(config::save_config(store, std::move(next), false));
  }
  void exec(const std::string& sql) { ASSERT_TRUE(conn.exec(sql.c_str())) << sql; }

  // config.json and the synced tables as another program reads them.
  Json read_back() {
    if (auto missing = testing::python_missing("json, sqlite3")) {
      ADD_FAILURE() << *missing;
      return {};
    }
    const auto run = testing::run_python(R"(
import json, sqlite3, sys
d = sys.argv[1]
db = sqlite3.connect("file:" + d + "/data.db?mode=ro", uri=True)
db.row_factory = sqlite3.Row
rows = lambda sql: [dict(r) for r in db.execute(sql)]
print(json.dumps({
    "config": json.load(open(d + "/config.json", encoding="utf-8")),
    "entries": rows("SELECT id, entry_type, sync_status, title, content, updated_at, tags FROM entries ORDER BY id"),
    "dictionary": rows("SELECT id, term, updated_at, sync_status, deleted_at FROM dictionary ORDER BY id"),
    "pending_deletes": rows("SELECT id, updated_at FROM sync_pending_deletes ORDER BY id"),
}))
)",
                                         {dir.path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.status == 0 ? Json::parse(run.out) : Json{};
  }

  static const Json* row_of(const Json& table, std::string_view id) {
    for (const auto& row : table)
      if (row["id"] == id) return &row;
    return nullptr;
  }
  static Json mode_json(const Json& config, std::string_view id) {
    for (const auto& m : config["modes"])
      if (m["id"] == id) return m;
    return nullptr;
  }
  static Json command_json(const Json& config, std::string_view id) {
    for (const auto& c : config["commands"])
      if (c["id"] == id) return c;
    return nullptr;
  }

  testing::TempDir dir;
  db::Connection conn;
  config::ConfigStore store{{}, dir.path() / "config.json"};
  AppConfig merged;
};

// --- order ---------------------------------------------------------------------

TEST_F(MergeTest, BucketsApplyInTheirFixedOrderAndStopAtTheFirstFailure) {
  DictationMode mode = builtin_mode("email");
  mode.id = "mode-new";
  mode.updated_at = "2025-02-01T00:00:00Z";
  PullItem bad_entry{"e1", "entries", "{not json", "2025-02-01T00:00:00Z", 0};
  // Pulled as dictionary, entries, modes: applied as modes, entries, dictionary.
  auto failed = merge({term_item("t1", "Dikto", "2025-02-01T00:00:00+00:00"), bad_entry, mode_item(mode)});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "key must be a string at line 1 column 2");
  EXPECT_NE(find_mode(merged, "mode-new"), nullptr) << "modes came first";
  const Json after = read_back();
  EXPECT_EQ(row_of(after["dictionary"], "t1"), nullptr) << "terms come after entries";
  EXPECT_EQ(mode_json(after["config"], "mode-new"), nullptr) << "a failed merge is not saved";
}

TEST_F(MergeTest, WithinABucketTheOldestComesFirstThenTheSmallerId) {
  // A deletion older than the upsert is applied first, whatever the pulled order.
  DictationMode mode = builtin_mode("email");
  mode.id = "mode-x";
  mode.updated_at = "2025-02-02T00:00:00Z";
  // Base modes at one time: "default" before "voice", so "voice" decides.
  DictationMode voice = builtin_mode("default");
  voice.id = "voice";
  voice.updated_at = "2025-02-01T00:00:00Z";
  voice.languages = {"de"};
  DictationMode base = voice;
  base.id = "default";
  base.languages = {"fr"};
  const std::vector<PullItem> items{mode_item(mode), deletion("modes", "mode-x", "2025-02-01T12:00:00Z"),
                                    mode_item(voice), mode_item(base)};
  ASSERT_EQ(merge(items), ok());
  const Json config = read_back()["config"];
  EXPECT_NE(mode_json(config, "mode-x"), nullptr);
  EXPECT_EQ(config["languages"], Json::array({"de"}));
  EXPECT_EQ(items[0].id, "mode-x") << "the caller's list keeps its order";
}

TEST_F(MergeTest, UnknownBucketsAreSkipped) {
  EXPECT_EQ(merge({{"x", "Modes", "garbage", "2025-01-01", 0}, {"y", "stats", "garbage", "2025-01-01", 1}}), ok());
}

// --- settings and provider keys ------------------------------------------------------

TEST_F(MergeTest, ASettingsBlobAppliesOnlyWhenNewerAsText) {
  change([](AppConfig& c) {
    c.sync_last_merged_settings_at = "2025-02-01T00:00:00+00:00";
    c.min_hold_ms = 300;
  });
  AppConfig remote = config::default_app_config(kBuilt, kBuilt);
  remote.min_hold_ms = 800;
  remote.stt_config.api_keys = {{"deepgram", "dg-legacy"}};
  SyncSettingsBlob blob = blobs::settings_to_blob(remote, "2025-02-01T00:00:00+00:00");
  ASSERT_EQ(merge({blob_item(blob)}), ok());
  EXPECT_EQ(read_back()["config"]["min_hold_ms"], 300) << "an equal stamp is not applied";

  blob.updated_at = "2025-02-01T00:00:00.5+00:00";
  change([](AppConfig& c) { c.stt_config.api_keys = {{"deepgram", "dg-legacy"}}; });
  ASSERT_EQ(merge({blob_item(blob)}), ok());
  const Json config = read_back()["config"];
  EXPECT_EQ(config["min_hold_ms"], 800);
  EXPECT_EQ(config["sync_last_merged_settings_at"], "2025-02-01T00:00:00.5+00:00");
  EXPECT_EQ(config["provider_keys"]["deepgram"], "dg-legacy") << "legacy keys join the provider keys";

  auto bad = merge({{"_settings", "settings", R"({"updated_at":"z"})", "z", 0}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "missing field `active_mode_id` at line 1 column 18");
}

TEST_F(MergeTest, NewerProviderKeysReplaceTheMapWhole) {
  change([](AppConfig& c) {
    c.provider_keys = {{"groq", "gsk-local"}, {"openai", "sk-local"}};
    c.sync_last_merged_keys_at = "2025-02-01T00:00:00+00:00";
  });
  ASSERT_EQ(merge({keys_item(R"({"anthropic":"sk-ant-pulled"})", "2025-02-02T00:00:00+00:00")}), ok());
  const Json config = read_back()["config"];
  EXPECT_EQ(config["provider_keys"], (Json{{"anthropic", "sk-ant-pulled"}}));
  EXPECT_EQ(config["sync_last_merged_keys_at"], "2025-02-02T00:00:00+00:00");
}

TEST_F(MergeTest, AnEmptyPulledMapKeepsTheLocalKeys) {
  change([](AppConfig& c) { c.provider_keys = {{"groq", "gsk-local"}, {"openai", "sk-local"}}; });
  testing::TraceCapture log;
  ASSERT_EQ(merge({keys_item("{}", "2025-02-02T00:00:00+00:00")}), ok());
  const Json config = read_back()["config"];
  EXPECT_EQ(config["provider_keys"].size(), 2U);
  EXPECT_EQ(config["sync_last_merged_keys_at"], "2025-02-02T00:00:00+00:00");
  const auto lines = log.lines();
  EXPECT_EQ(std::ranges::count(lines, "dikto_voice::sync::merge apply_provider_keys_pull: remote map empty, "
                                      "preserving 2 local key(s)"),
            1);
}

// A settings or key change made here and not yet pushed (the group is dirty,
// stamped `sync_settings_rev`) stands against a pulled blob or key map like a
// merged one: an older or equally old pull is not applied. Once pushed, or
// before this device has taken the account's settings at all (a new device,
// a restore), the pull applies as before.
TEST_F(MergeTest, AnUnpushedSettingsChangeLosesOnlyToANewerPull) {
  const std::string merged = "2025-01-01T00:00:00+00:00";
  const std::string pulled = "2025-02-01T00:00:00+00:00";
  const struct {
    const char* name;
    bool merged_before;
    bool dirty;
    std::string rev;
    bool applied;
  } rows[] = {
      {"unpushed, newer than the pull", true, true, "2025-03-01T00:00:00+00:00", false},
      {"unpushed, as new as the pull", true, true, pulled, false},
      {"unpushed, older than the pull", true, true, "2025-01-15T00:00:00+00:00", true},
      {"pushed already", true, false, "2025-03-01T00:00:00+00:00", true},
      {"nothing merged yet", false, true, "2025-03-01T00:00:00+00:00", true},
  };
  AppConfig remote = config::default_app_config(kBuilt, kBuilt);
  remote.min_hold_ms = 800;
  const std::vector<PullItem> items{blob_item(blobs::settings_to_blob(remote, pulled)),
                                    keys_item(R"({"groq":"gsk-shared"})", pulled)};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    change([&](AppConfig& c) {
      c.min_hold_ms = 300;
      c.provider_keys = {{"groq", "gsk-shared"}, {"openai", "sk-added-here"}};
      c.sync_last_merged_settings_at = row.merged_before ? std::optional(merged) : std::nullopt;
      c.sync_last_merged_keys_at = c.sync_last_merged_settings_at;
      c.sync_config_dirty = row.dirty;
      c.sync_settings_rev = row.rev;
    });
    ASSERT_EQ(merge(items), ok());
    const Json config = read_back()["config"];
    EXPECT_EQ(config["min_hold_ms"], row.applied ? 800 : 300);
    EXPECT_EQ(config["provider_keys"].size(), row.applied ? 1U : 2U);
    const Json last = row.applied ? Json(pulled) : row.merged_before ? Json(merged) : Json(nullptr);
    for (const char* key : {"sync_last_merged_settings_at", "sync_last_merged_keys_at"}) {
      EXPECT_EQ(config.value(key, Json(nullptr)), last) << key;
    }
  }
}

TEST_F(MergeTest, KeysUnderAnotherSecretFailBeforeAnyRowUnlessTheyAreNotNewer) {
  exec("INSERT INTO dictionary (id, term, created_at, updated_at, sync_status) VALUES "
       "('t1', 'Old', '2025-01-01', '2025-01-01T00:00:00+00:00', 'synced')");
  change([](AppConfig& c) {
    c.provider_keys = {{"groq", "gsk-local"}};
    c.sync_last_merged_keys_at = "2025-02-01T00:00:00+00:00";
  });
  const std::vector<PullItem> newer{keys_item(R"({"groq":"x"})", "2025-02-02T00:00:00+00:00", "other-secret"),
                                    entry_item(note("n1", "2025-02-01T00:00:00Z")),
                                    term_item("t1", "New", "2025-02-01T00:00:00+00:00")};
  testing::TraceCapture log;
  auto failed = merge(newer);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "decrypt_failed");
  const auto lines = log.lines();
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) {
              return l.starts_with("dikto_voice::sync::merge apply_provider_keys_pull: decrypt failed with account "
                                   "secret (decrypt_failed)");
            }),
            1);
  Json after = read_back();
  EXPECT_TRUE(after["entries"].empty());
  EXPECT_EQ((*row_of(after["dictionary"], "t1"))["term"], "Old");

  // No secret at all: the same, so the envelope comes again once one is stored.
  EXPECT_EQ(merge(newer, ""), fail("decrypt_failed"));

  // Not newer than what was merged: skipped unopened, and the rest applies.
  std::vector<PullItem> older = newer;
  older[0] = keys_item(R"({"groq":"x"})", "2025-02-01T00:00:00+00:00", "other-secret");
  ASSERT_EQ(merge(older), ok());
  after = read_back();
  EXPECT_EQ(after["config"]["provider_keys"], (Json{{"groq", "gsk-local"}}));
  EXPECT_EQ(after["entries"].size(), 1U);
  EXPECT_EQ((*row_of(after["dictionary"], "t1"))["term"], "New");
}

TEST_F(MergeTest, ABadEnvelopeBesideOtherBucketsChangesNothing) {
  exec("INSERT INTO dictionary (id, term, created_at, updated_at, sync_status) VALUES "
       "('t1', 'Old', '2025-01-01', '2025-01-01T00:00:00+00:00', 'synced')");
  ASSERT_TRUE(history::insert_entry(conn, note("n0", "2025-01-01T00:00:00Z", "local")));
  DictationMode mode = builtin_mode("email");
  mode.id = "mode-pulled";
  mode.updated_at = "2025-02-01T00:00:00Z";
  AppConfig remote = config::default_app_config(kBuilt, kBuilt);
  remote.min_hold_ms = 777;
  const PullItem good_keys = keys_item(R"({"groq":"gsk-pulled"})", "2025-02-02T00:00:00+00:00");
  PullItem tampered = good_keys;
  tampered.payload[tampered.payload.size() - 5] = tampered.payload[tampered.payload.size() - 5] == 'A' ? 'B' : 'A';
  PullItem truncated = good_keys;
  truncated.payload.resize(truncated.payload.size() / 2);
  const PullItem wrong_key = keys_item(R"({"groq":"gsk-pulled"})", "2025-02-02T00:00:00+00:00", "other-secret");

  const Json before = read_back();
  const std::string file_before = testing::read_file(dir.path() / "config.json");
  const AppConfig store_before = store.config;
  for (const PullItem& keys : {tampered, truncated, wrong_key}) {
    const std::vector<PullItem> items{mode_item(mode), blob_item(blobs::settings_to_blob(remote, "2025-02-03T00:00:00Z")),
                                      keys, entry_item(note("n1", "2025-02-01T00:00:00Z")),
                                      entry_item(note("n0", "2025-02-01T00:00:00Z", "pulled")),
                                      term_item("t1", "New", "2025-02-01T00:00:00+00:00")};
    EXPECT_FALSE(merge(items).has_value()) << keys.payload;
    EXPECT_EQ(store.config, store_before);
    EXPECT_EQ(testing::read_file(dir.path() / "config.json"), file_before);
    EXPECT_EQ(read_back(), before);
  }
  // The intact envelope lets everything through.
  ASSERT_EQ(merge({mode_item(mode), good_keys, entry_item(note("n1", "2025-02-01T00:00:00Z"))}), ok());
  EXPECT_EQ(read_back()["config"]["provider_keys"], (Json{{"groq", "gsk-pulled"}}));
}

// --- entries -------------------------------------------------------------------------

TEST_F(MergeTest, PulledEntriesKeepToNotesAndLoseToNewerLocalEdits) {
  history::Entry mine = note("n-local", "2025-03-01T00:00:00Z", "my later edit");
  mine.sync_status = "pending";
  ASSERT_TRUE(history::insert_entry(conn, mine));
  ASSERT_TRUE(history::insert_entry(conn, note("n-old", "2025-01-01T00:00:00Z", "old text")));
  history::Entry task = note("task-1", "2025-02-01T00:00:00Z", "Buy milk");
  task.entry_type = "task";
  task.title = "Errands";
  task.priority = 2;
  task.is_completed = true;
  history::Entry dictation = note("h1", "2025-02-01T00:00:00Z");
  dictation.entry_type = "history";

  ASSERT_EQ(merge({entry_item(note("n-local", "2025-02-01T00:00:00Z", "their older edit")),
                   entry_item(note("n-old", "2025-02-01T00:00:00.001Z", "their newer edit")), entry_item(task),
                   entry_item(dictation), entry_item(note("n-new", "2025-02-01T00:00:00Z", "new"))}),
            ok());
  const Json entries = read_back()["entries"];
  EXPECT_EQ(row_of(entries, "h1"), nullptr) << "history never enters through sync";
  EXPECT_EQ((*row_of(entries, "n-local"))["content"], "my later edit");
  EXPECT_EQ((*row_of(entries, "n-local"))["sync_status"], "pending");
  EXPECT_EQ((*row_of(entries, "n-old"))["content"], "their newer edit");
  EXPECT_EQ((*row_of(entries, "n-old"))["sync_status"], "synced");
  const Json& converted = *row_of(entries, "task-1");
  EXPECT_EQ(converted["entry_type"], "note");
  EXPECT_EQ(converted["sync_status"], "synced");
  EXPECT_EQ(converted["title"], "[completed] Errands");
  EXPECT_EQ(converted["tags"], R"(["priority-2"])");
  auto vectors = history::search_similar_entry_ids(conn, {}, 100);
  ASSERT_TRUE(vectors.has_value());
  EXPECT_NE(std::ranges::find(*vectors, "n-new"), vectors->end()) << "a new entry gets its embedding";

  // An equal time keeps the local version too.
  ASSERT_EQ(merge({entry_item(note("n-old", "2025-02-01T00:00:00.001Z", "same time"))}), ok());
  EXPECT_EQ((*row_of(read_back()["entries"], "n-old"))["content"], "their newer edit");
}

TEST_F(MergeTest, PulledEntryDeletionsRemoveTheRowAndItsPendingDelete) {
  ASSERT_TRUE(history::insert_entry(conn, note("n1", "2025-03-01T00:00:00Z")));
  exec("INSERT INTO sync_pending_deletes (id, updated_at) VALUES ('n2', '2025-01-01T00:00:00+00:00')");
  ASSERT_EQ(merge({deletion("entries", "n1", "2025-01-01T00:00:00Z"), deletion("entries", "n2"),
                   deletion("entries", "missing")}),
            ok());
  const Json after = read_back();
  EXPECT_TRUE(after["entries"].empty()) << "no time is compared";
  EXPECT_TRUE(after["pending_deletes"].empty()) << "and the deletion is not pushed back";
}

// An entry deleted here whose deletion still waits to be pushed counts as the
// row, with the deletion's time: an edit pulled meanwhile that is as old or
// older must not bring it back for good (the deletion would go out, and its
// copy pulled back is skipped); a newer edit wins over the deletion.
TEST_F(MergeTest, AnEntryDeletionStillToBePushedCountsAsTheRow) {
  exec("INSERT INTO sync_pending_deletes (id, updated_at) VALUES "
       "('deleted-later', '2025-03-01T00:00:00+00:00'), ('deleted-same-time', '2025-02-01T01:00:00+01:00'),"
       "('deleted-earlier', '2025-01-01T00:00:00+00:00'), ('unreadable-time', 'yesterday')");
  history::Entry task = note("deleted-same-time", "2025-02-01T00:00:00Z", "their task");
  task.entry_type = "task";
  history::Entry snippet = note("deleted-earlier", "2025-02-01T00:00:00Z", "their snippet");
  snippet.entry_type = "snippet";
  ASSERT_EQ(merge({entry_item(note("deleted-later", "2025-02-01T00:00:00Z", "their note")), entry_item(task),
                   entry_item(snippet), entry_item(note("unreadable-time", "2025-02-01T00:00:00Z", "their note"))}),
            ok());
  const Json after = read_back();
  for (const char* id : {"deleted-later", "deleted-same-time"}) {
    EXPECT_EQ(row_of(after["entries"], id), nullptr) << id;
    EXPECT_NE(row_of(after["pending_deletes"], id), nullptr) << id << ": the deletion is still to be pushed";
  }
  EXPECT_EQ((*row_of(after["pending_deletes"], "deleted-later"))["updated_at"], "2025-03-01T00:00:00+00:00");
  // A newer edit, or one beside a deletion of unknown time, keeps the entry.
  for (const char* id : {"deleted-earlier", "unreadable-time"}) {
    const Json* row = row_of(after["entries"], id);
    ASSERT_NE(row, nullptr) << id;
    EXPECT_EQ((*row)["sync_status"], "synced") << id;
    EXPECT_EQ(row_of(after["pending_deletes"], id), nullptr) << id << ": the deletion is forgotten";
  }
  EXPECT_EQ((*row_of(after["entries"], "deleted-earlier"))["entry_type"], "snippet");
}

// --- dictionary ------------------------------------------------------------------------

TEST_F(MergeTest, PulledTermsWinOnlyWhenNewerAsText) {
  exec("INSERT INTO dictionary (id, term, created_at, updated_at, sync_status, deleted_at) VALUES "
       "('same', 'Mine', 'c', '2025-02-01T00:00:00+00:00', 'pending', NULL),"
       "('older', 'Mine', 'c', '2025-01-01T00:00:00+00:00', 'synced', NULL),"
       "('gone', 'Mine', 'c', '2025-01-01T00:00:00+00:00', 'synced', NULL),"
       "('flagged', 'Mine', 'c', '2025-01-01T00:00:00+00:00', 'synced', NULL)");
  ASSERT_EQ(merge({term_item("same", "Theirs", "2025-02-01T00:00:00+00:00"),
                   term_item("older", "Theirs", "2025-02-01T00:00:00+00:00"),
                   term_item("fresh", "Theirs", "2025-02-01T00:00:00+00:00"), deletion("dictionary", "gone"),
                   term_item("flagged", "Theirs", "2025-02-01T00:00:00+00:00", "2025-02-01T00:00:00+00:00")}),
            ok());
  const Json dictionary = read_back()["dictionary"];
  EXPECT_EQ((*row_of(dictionary, "same"))["term"], "Mine");
  EXPECT_EQ((*row_of(dictionary, "same"))["sync_status"], "pending");
  EXPECT_EQ(*row_of(dictionary, "older"),
            (Json{{"id", "older"}, {"term", "Theirs"}, {"updated_at", "2025-02-01T00:00:00+00:00"},
                  {"sync_status", "synced"}, {"deleted_at", nullptr}}));
  EXPECT_EQ((*row_of(dictionary, "fresh"))["sync_status"], "synced");
  EXPECT_EQ(row_of(dictionary, "gone"), nullptr);
  EXPECT_EQ(row_of(dictionary, "flagged"), nullptr) << "a payload with deleted_at deletes the row";

  auto bad = merge({{"t", "dictionary", R"({"id":"t","created_at":"c","updated_at":"u"})", "u", 0}});
  EXPECT_EQ(bad, fail("missing field `term` at line 1 column 44"));
}

// A pulled live term no longer undoes a newer local deletion: the deletion
// stays pending and goes out with the next push; an older deletion is revived.
TEST_F(MergeTest, ALocalDeletionAsNewOrNewerStaysPending) {
  exec("INSERT INTO dictionary (id, term, created_at, updated_at, sync_status, deleted_at) VALUES "
       "('newer-deletion', 'Mine', 'c', '2025-03-01T00:00:00+00:00', 'pending', '2025-03-01T00:00:00+00:00'),"
       "('same-time', 'Mine', 'c', '2025-02-01T00:00:00+00:00', 'pending', '2025-02-01T00:00:00+00:00'),"
       "('older-deletion', 'Mine', 'c', '2025-01-01T00:00:00+00:00', 'pending', '2025-01-01T00:00:00+00:00')");
  ASSERT_EQ(merge({term_item("newer-deletion", "Theirs", "2025-02-01T00:00:00+00:00"),
                   term_item("same-time", "Theirs", "2025-02-01T00:00:00+00:00"),
                   term_item("older-deletion", "Theirs", "2025-02-01T00:00:00+00:00")}),
            ok());
  const Json dictionary = read_back()["dictionary"];
  for (const char* id : {"newer-deletion", "same-time"}) {
    const Json& row = *row_of(dictionary, id);
    EXPECT_EQ(row["sync_status"], "pending") << id;
    EXPECT_FALSE(row["deleted_at"].is_null()) << id;
    EXPECT_EQ(row["term"], "Mine") << id;
  }
  const Json& revived = *row_of(dictionary, "older-deletion");
  EXPECT_EQ(revived["term"], "Theirs");
  EXPECT_EQ(revived["sync_status"], "synced");
  EXPECT_TRUE(revived["deleted_at"].is_null());
}

// --- modes -----------------------------------------------------------------------------

TEST_F(MergeTest, ModeDeletionsSpareTheBaseModesAndIgnoreTimes) {
  change([](AppConfig& c) {
    DictationMode mine = builtin_mode("email");
    mine.id = "mode-mine";
    mine.updated_at = "2025-06-01T00:00:00Z";
    c.modes.push_back(mine);
    c.sync_pending_mode_deletes = {"mode-mine", "other", "mode-mine"};
  });
  ASSERT_EQ(merge({deletion("modes", "default"), deletion("modes", "voice"),
                   deletion("modes", "mode-mine", "2025-01-01T00:00:00Z")}),
            ok());
  const Json config = read_back()["config"];
  EXPECT_NE(mode_json(config, "default"), nullptr);
  EXPECT_EQ(mode_json(config, "mode-mine"), nullptr);
  EXPECT_EQ(config["sync_pending_mode_deletes"], Json::array({"other"}));
}

TEST_F(MergeTest, AnOlderBaseModeOnlyFillsGlobalsStillUnset) {
  change([](AppConfig& c) {
    c.sync_last_merged_settings_at = "2025-03-01T00:00:00Z";
    c.voice_model = ModeModelRef{"deepgram", "nova-3"};
    c.language_model = ModeModelRef{"", ""};
    c.languages = {"en", "fr"};
  });
  DictationMode base = builtin_mode("default");
  base.updated_at = "2025-02-01T00:00:00Z";
  base.voice_model = ModeModelRef{"inherit", ""};
  base.language_model = ModeModelRef{"openai", "gpt-4o"};
  base.languages = {"de"};
  ASSERT_EQ(merge({mode_item(base)}), ok());
  const Json config = read_back()["config"];
  EXPECT_EQ(config["voice_model"], (Json{{"provider", "deepgram"}, {"model_id", "nova-3"}}));
  EXPECT_EQ(config["language_model"], (Json{{"provider", "openai"}, {"model_id", "gpt-4o"}}));
  EXPECT_EQ(config["languages"], Json::array({"en", "fr"}));
  EXPECT_EQ(mode_json(config, "default")["language_model"], config["language_model"]);

  // Newer (or equal) than the settings stamp: every set choice is taken.
  base.updated_at = "2025-03-01T00:00:00Z";
  base.voice_model = ModeModelRef{"groq", "whisper-large-v3"};
  ASSERT_EQ(merge({mode_item(base)}), ok());
  const Json newer = read_back()["config"];
  EXPECT_EQ(newer["voice_model"], (Json{{"provider", "groq"}, {"model_id", "whisper-large-v3"}}));
  EXPECT_EQ(newer["languages"], Json::array({"de"}));
}

TEST_F(MergeTest, AnotherModeLiftsItsChoicesIntoUnsetGlobalsAndLosesThem) {
  change([](AppConfig& c) {
    c.voice_model = config::default_voice_model();
    c.language_model = ModeModelRef{"anthropic", "claude"};
  });
  DictationMode pulled = builtin_mode("email");
  pulled.id = "mode-team";
  pulled.updated_at = "2025-02-01T00:00:00Z";
  pulled.voice_model = ModeModelRef{"deepgram", "nova-3"};
  pulled.language_model = ModeModelRef{"openai", "gpt-4o"};
  pulled.languages = {"es"};
  ASSERT_EQ(merge({mode_item(pulled)}), ok());
  const Json config = read_back()["config"];
  EXPECT_EQ(config["voice_model"], (Json{{"provider", "deepgram"}, {"model_id", "nova-3"}}));
  EXPECT_EQ(config["language_model"], (Json{{"provider", "anthropic"}, {"model_id", "claude"}})) << "set already";
  EXPECT_EQ(config["languages"], Json::array({"es"})) << "[\"en\"] counts as unset";
  const Json stored = mode_json(config, "mode-team");
  ASSERT_FALSE(stored.is_null());
  // Inheriting references and an empty list are left out of the file.
  EXPECT_FALSE(stored.contains("voice_model"));
  EXPECT_FALSE(stored.contains("language_model"));
  EXPECT_FALSE(stored.contains("languages"));
  const DictationMode* in_memory = find_mode(merged, "mode-team");
  ASSERT_NE(in_memory, nullptr);
  EXPECT_EQ(in_memory->voice_model, (ModeModelRef{"", ""}));
  EXPECT_EQ(in_memory->language_model, (ModeModelRef{"", ""}));
  EXPECT_TRUE(in_memory->languages.empty());
}

std::vector<std::string> patterns_of(const Json& mode) {
  std::vector<std::string> out;
  for (const auto& rule : mode["auto_activate_rules"]) out.push_back(rule["app_pattern"]);
  return out;
}

TEST_F(MergeTest, ModesReplaceUnlessOlderAndJoinTheirRules) {
  const AutoActivateRule win{"code.exe", config::PatternType::ProcessName, AutoActivateOs::windows};
  const AutoActivateRule mac{"Xcode", config::PatternType::ProcessName, AutoActivateOs::macos};
  const AutoActivateRule lin{"code", config::PatternType::ProcessName, AutoActivateOs::linux};
  const AutoActivateRule win2{"devenv.exe", config::PatternType::ProcessName, AutoActivateOs::windows};
  change([&](AppConfig& c) {
    DictationMode mine = builtin_mode("coding");
    mine.name = "Mine";
    mine.updated_at = "2025-02-01T00:00:00Z";
    mine.auto_activate_rules = {win, mac, lin};
    *std::ranges::find(c.modes, "coding", &DictationMode::id) = mine;
  });
  DictationMode pulled = builtin_mode("coding");
  pulled.name = "Theirs";
  pulled.auto_activate_rules = {win2};

  pulled.updated_at = "2025-01-31T23:59:59Z";  // older: the local mode stays, the pulled rules join
  ASSERT_EQ(merge({mode_item(pulled)}), ok());
  Json mode = mode_json(read_back()["config"], "coding");
  EXPECT_EQ(mode["name"], "Mine");
  EXPECT_EQ(mode["auto_activate_rules"].size(), 3U);

  pulled.updated_at = "2025-02-01T00:00:00Z";  // equal: the pulled mode replaces, its windows rules win
  ASSERT_EQ(merge({mode_item(pulled)}), ok());
  mode = mode_json(read_back()["config"], "coding");
  EXPECT_EQ(mode["name"], "Theirs");
  EXPECT_EQ(patterns_of(mode), (std::vector<std::string>{"devenv.exe", "Xcode", "code"}));

  pulled.updated_at = "not a time";  // a time that does not parse: the pulled mode wins
  pulled.name = "Unparsed";
  pulled.auto_activate_rules = {};
  ASSERT_EQ(merge({mode_item(pulled)}), ok());
  mode = mode_json(read_back()["config"], "coding");
  EXPECT_EQ(mode["name"], "Unparsed");
  EXPECT_EQ(patterns_of(mode), (std::vector<std::string>{"devenv.exe", "Xcode"})) << "no rules: this system's go";
}

TEST(MergeRules, RulesOfOneSystemAreReplacedAsAGroup) {
  const AutoActivateRule local_win{"a.exe", config::PatternType::ProcessName, AutoActivateOs::windows};
  const AutoActivateRule local_mac{"A", config::PatternType::ProcessName, AutoActivateOs::macos};
  const AutoActivateRule pulled_win{"b.exe", config::PatternType::WindowTitle, AutoActivateOs::windows};
  EXPECT_EQ(merge_auto_activate_rules({pulled_win}, {local_win, local_mac}, AutoActivateOs::windows),
            (std::vector<AutoActivateRule>{pulled_win, local_mac}));
  EXPECT_EQ(merge_auto_activate_rules({}, {local_win, local_mac}, AutoActivateOs::windows),
            (std::vector<AutoActivateRule>{local_mac}));
  EXPECT_EQ(merge_auto_activate_rules({}, {local_win, local_mac}, AutoActivateOs::linux),
            (std::vector<AutoActivateRule>{local_win, local_mac}));
}

TEST_F(MergeTest, BadModeAndCommandPayloadsFailWithTheReadersText) {
  EXPECT_EQ(merge({{"m", "modes", R"({"id":"m"})", "u", 0}}), fail("missing field `name` at line 1 column 10"));
  EXPECT_EQ(merge({{"c", "commands", "[]", "u", 0}}),
            fail("invalid length 0, expected struct VoiceCommandItem with 15 elements at line 1 column 2"));
}

// --- commands --------------------------------------------------------------------------

TEST_F(MergeTest, PulledCommandsReplaceUnlessOlderAndRefreshTheDeliveryFlags) {
  change([](AppConfig& c) {
    find_command(c, "builtin-press-enter")->updated_at = "2025-02-01T00:00:00.000Z";
    find_command(c, "builtin-press-enter")->enabled = false;
    c.voice_capture_press_enter = false;
  });
  VoiceCommandItem older = builtin_command("builtin-press-enter", "2025-01-31T23:59:59.999Z");
  older.enabled = true;
  ASSERT_EQ(merge({command_item(older)}), ok());
  Json config = read_back()["config"];
  EXPECT_EQ(command_json(config, "builtin-press-enter")["enabled"], false);
  EXPECT_EQ(config["voice_capture_press_enter"], false);

  VoiceCommandItem same = builtin_command("builtin-press-enter", "2025-02-01T00:00:00Z");
  same.enabled = true;
  VoiceCommandItem edits = builtin_command("builtin-quick-edits", "2025-02-01T00:00:00Z");
  edits.enabled = false;
  ASSERT_EQ(merge({command_item(same), command_item(edits)}), ok());
  config = read_back()["config"];
  EXPECT_EQ(command_json(config, "builtin-press-enter")["enabled"], true);
  EXPECT_EQ(config["voice_capture_press_enter"], true);
  EXPECT_EQ(config["formatting"]["voice_commands"], false);
}

TEST_F(MergeTest, ANewCommandIsAppendedAndNoLongerRemoved) {
  change([](AppConfig& c) {
    std::erase_if(c.commands, [](const VoiceCommandItem& x) { return x.id == "builtin-summarize"; });
    c.removed_builtin_command_ids = {"builtin-summarize"};
  });
  VoiceCommandItem custom = builtin_command("builtin-summarize", "2025-02-01T00:00:00Z");
  custom.name = "Summarise it";
  ASSERT_EQ(merge({command_item(custom)}), ok());
  const Json config = read_back()["config"];
  EXPECT_EQ(command_json(config, "builtin-summarize")["name"], "Summarise it");
  EXPECT_EQ(config["removed_builtin_command_ids"], Json::array());
}

TEST_F(MergeTest, PulledCommandDeletionsRememberRemovedBuiltIns) {
  // The settings as they stand in memory (a save would bring the built-ins back).
  [](AppConfig& c) {
    // Neither is carried locally; only the first is one of the remembered built-ins.
    std::erase_if(c.commands, [](const VoiceCommandItem& x) {
      return x.id == "builtin-site-search" || x.id == "builtin-search-github";
    });
    VoiceCommandItem mine = builtin_command("builtin-web-search", "2025-01-01T00:00:00Z");
    mine.id = "cmd-mine";
    mine.is_builtin = false;
    c.commands.push_back(mine);
    c.sync_pending_command_deletes = {"cmd-mine", "builtin-web-search"};
  }(store.config);
  ASSERT_EQ(merge({deletion("commands", "builtin-site-search"), deletion("commands", "builtin-search-github"),
                   deletion("commands", "builtin-web-search"), deletion("commands", "cmd-mine")}),
            ok());
  const Json config = read_back()["config"];
  EXPECT_EQ(config["removed_builtin_command_ids"], Json::array({"builtin-site-search", "builtin-web-search"}));
  EXPECT_TRUE(command_json(config, "builtin-web-search").is_null());
  EXPECT_TRUE(command_json(config, "cmd-mine").is_null());
  EXPECT_EQ(config["sync_pending_command_deletes"], Json::array());
}

TEST_F(MergeTest, APulledSpokenPunctuationCommandRetiresTheLocalOne) {
  VoiceCommandItem punctuation = builtin_command("builtin-press-enter", "2025-02-01T00:00:00Z");
  punctuation.id = "builtin-spoken-punctuation";
  merged = config::clone_app_config(store.config);
  merged.commands.push_back(punctuation);
  ASSERT_EQ(merge_commands(merged, command_item(punctuation)), ok());
  EXPECT_EQ(find_command(merged, "builtin-spoken-punctuation"), nullptr);
}

}  // namespace
}  // namespace dikto::sync::merge
