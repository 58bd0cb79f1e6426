// The legacy history files, made and read by Python's sqlite3 and the
// cryptography package's AESGCM: an independent party for the blob format.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/encoding.hpp"
#include "history/legacy_migration.hpp"
#include "support/log_capture.hpp"
#include "support/audio_tools.hpp"
#include "test_db.hpp"

namespace dikto::history {
namespace {

namespace fs = std::filesystem;
using testing::column;
using testing::exec;
using testing::open_ok;
using testing::scalar;
using testing::TempConfigDir;

// Writes history.db (and .key unless the key is "none") from a JSON layout:
// {"key": "<hex>"|"none", "rows": [[id, text, created_at, "ok"|"short"|"otherkey"], ...]}.
constexpr const char* kMakeLegacy = R"py(
import json, os, sqlite3, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
d, layout = sys.argv[1], json.loads(sys.argv[2])
key = bytes.fromhex(layout["key"]) if layout["key"] != "none" else os.urandom(32)
if layout["key"] != "none":
    open(os.path.join(d, ".key"), "wb").write(key)
db = sqlite3.connect(os.path.join(d, "history.db"))
db.execute("CREATE TABLE history (id TEXT PRIMARY KEY, text_blob BLOB NOT NULL, created_at TEXT NOT NULL, "
           "mode TEXT NOT NULL, language TEXT NOT NULL, duration_ms INTEGER)")
for rid, text, created, kind in layout["rows"]:
    nonce = os.urandom(12)
    if kind == "short":
        blob = os.urandom(27)
    else:
        k = os.urandom(32) if kind == "otherkey" else key
        blob = nonce + AESGCM(k).encrypt(nonce, text.encode(), None)
    db.execute("INSERT INTO history VALUES (?, ?, ?, 'cloud', 'en', 1200)", (rid, blob, created))
db.commit()
)py";

// Prints the deciphered rows of history.db as "id|text|created_at|mode|language|duration".
constexpr const char* kReadLegacy = R"py(
import os, sqlite3, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
d = sys.argv[1]
key = open(os.path.join(d, ".key"), "rb").read()
for rid, blob, created, mode, lang, dur in sqlite3.connect(os.path.join(d, "history.db")).execute(
        "SELECT id, text_blob, created_at, mode, language, duration_ms FROM history ORDER BY rowid"):
    print("|".join([rid, AESGCM(key).decrypt(blob[:12], blob[12:], None).decode(), created, mode, lang, str(dur)]))
)py";

// The key, in hex, that make_legacy hands to the Python script. The script writes it as .key and
// enciphers the 'ok' rows with it.
constexpr const char* kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Checks once, through a function-local static, whether python3 can import the AESGCM module.
// Every LegacyMigration test is skipped without it.
bool have_python_crypto() {
  static const bool present =
      test_audio::run({"python3", "-c", "import cryptography.hazmat.primitives.ciphers.aead"}) == 0;
  return present;
}

// Runs an inline Python script with its arguments and sends its output to log. It expects exit
// status 0 and returns whatever the log holds. A failed run records a non-fatal failure and still
// returns the log text.
std::string python_output(const std::string& script, const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(test_audio::run_to_log(argv, log.string()), 0);
  std::ifstream in(log);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh config directory for the legacy files and data.db, and a scratch
// directory for script logs. A frozen clock supplies the created_at of items that lack a usable
// one, and a log capture records messages.
class LegacyMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_python_crypto()) GTEST_SKIP() << "python3 with the cryptography package is not installed";
  }
  // The rows are enciphered by Python, so the migration has to read a blob format produced outside
  // this code.
  void make_legacy(const std::string& layout) {
    python_output(kMakeLegacy, {dir.path().string(), layout}, scratch.path() / "make.log");
  }
  // Needs .key and history.db to exist. Each row is deciphered with .key, taking the first 12
  // bytes of the blob as the nonce.
  std::string read_legacy() { return python_output(kReadLegacy, {dir.path().string()}, scratch.path() / "read.log"); }
  void write_json(std::string_view text) { std::ofstream(dir.path() / "history.json") << text; }
  bool exists(const char* name) const { return fs::exists(dir.path() / name); }
  // Runs the whole migration on the config directory. The log messages show the order:
  // history.json into the legacy history.db first, then history.db into data.db.
  Status migrate() { return migrate_legacy_history(dir.path(), clock); }
  // Opens a new connection on each call, so it sees what migrate wrote. Rows come back as
  // id|content|created_at|sync_status, sorted by time and then id.
  std::vector<std::string> history_rows() {
    auto c = open_ok();
    return column(c, "SELECT id || '|' || content || '|' || created_at || '|' || sync_status FROM entries "
                     "WHERE entry_type = 'history' ORDER BY created_at, id");
  }
  // An existing history entry in data.db. Its presence stops step 2, so history.db stays where it
  // is.
  void add_history_entry() {
    auto c = open_ok();
    exec(c, "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, content) "
            "VALUES ('present', 'history', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', 'synced', 'x')");
  }

  TempConfigDir dir;
  test_audio::TempDir scratch;
  time::FixedClock clock{*time::parse_rfc3339("2026-04-05T06:07:08Z")};
  dikto::testing::LogCapture logs;
};

// A JSON item with only text gets a new UUID, the clock's time, pending status and a vector row.
// history.json, history.db and .key all go, two Info lines are logged, and a second run finds
// nothing to do.
TEST_F(LegacyMigration, ATextOnlyJsonItemEndsInDataDbAndEveryOldFileGoes) {
  write_json(R"({"entries":[{"text":"hi"}]})");
  ASSERT_TRUE(migrate().has_value());
  const auto rows = history_rows();
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = rows[0].substr(0, rows[0].find('|'));
  EXPECT_TRUE(encoding::is_uuid(id)) << id;
  // created_at is written in the +00:00 form.
  EXPECT_EQ(rows[0], id + "|hi|2026-04-05T06:07:08+00:00|pending");
  {
    auto c = open_ok();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM vec_entries WHERE entry_id = '" + id + "'"), "1");
  }
  for (const char* gone : {"history.json", "history.db", ".key"}) EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Migrated history from JSON to legacy SQLite",
                                                       "Migrated legacy history.db to unified data.db"}));
  EXPECT_EQ(logs.lines()[0].target, "dikto_voice::history");
  // A run with nothing left to migrate is a success and adds no row.
  EXPECT_TRUE(migrate().has_value());  // nothing left to do
  EXPECT_EQ(history_rows().size(), 1u);
}

// Rows written by the JSON step must decipher in Python. A damaged key is replaced by a new one,
// and a repeated id keeps its first item. An empty text is kept, and a non-object item still
// yields a row.
TEST_F(LegacyMigration, OurLegacyRowsOpenInPython) {
  add_history_entry();  // step 2 stops, so history.db stays to be read
  // 31 bytes, one short of an AES-256 key, so the JSON step replaces it.
  std::ofstream(dir.path() / ".key", std::ios::binary) << std::string(31, 'k');
  write_json(R"({"entries":[{"id":"a","text":"Grüße, \"du\"","created_at":"2025-01-02T03:04:05Z","mode":"local",)"
             R"("language":"de"},{"id":"a","text":"second a"},{"id":"b","text":""},7]})");
  ASSERT_TRUE(migrate().has_value());
  const std::string listed = read_legacy();
  EXPECT_NE(listed.find("a|Grüße, \"du\"|2025-01-02T03:04:05Z|local|de|None\n"), std::string::npos) << listed;
  // Missing fields take the defaults cloud and auto, and created_at comes from the clock in the Z
  // form. The duration is NULL, which Python prints as None.
  EXPECT_NE(listed.find("b||2026-04-05T06:07:08Z|cloud|auto|None\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("second a"), std::string::npos) << listed;  // the repeated id is passed over
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3);     // the non-object item gets every default
  // The 31-byte key was replaced by a new one, readable by the owner only.
  EXPECT_EQ(fs::file_size(dir.path() / ".key"), 32u);
  // Only the permission bits are compared. 0600 means read and write for the owner alone.
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / ".key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(exists("history.json"));
  EXPECT_EQ(history_rows().size(), 1u);  // only the entry that was there
  // The existing history entry stopped step 2, so the legacy database is still there.
  EXPECT_TRUE(exists("history.db"));
}

// Rows enciphered by Python arrive in data.db deciphered. created_at is normalized to UTC, so a
// +02:00 time moves back two hours, and a value holding only a date is replaced by the clock's
// time. history.db and .key are removed afterwards.
TEST_F(LegacyMigration, PythonRowsMoveDeciphered) {
  make_legacy(std::string(R"({"key":")") + kKeyHex + R"(","rows":[)" +
              R"(["r2","second","2025-06-01T10:00:00+02:00","ok"],["r1","first","2025-05-01T10:00:00Z","ok"],)" +
              R"(["r3","when?","2025-07-01","ok"]]})");
  ASSERT_TRUE(migrate().has_value());
  EXPECT_EQ(history_rows(), (std::vector<std::string>{"r1|first|2025-05-01T10:00:00+00:00|pending",
                                                      "r2|second|2025-06-01T08:00:00+00:00|pending",
                                                      "r3|when?|2026-04-05T06:07:08+00:00|pending"}));
  EXPECT_FALSE(exists("history.db"));
  EXPECT_FALSE(exists(".key"));
}

// A blob that is too short, or one enciphered with another key, is migrated with empty content
// rather than failing the run. Because that text is lost, history.db and .key stay, and a log line
// gives how many rows were affected.
TEST_F(LegacyMigration, UndecipherableRowsMoveEmptyAndTheFilesStay) {
  make_legacy(std::string(R"({"key":")") + kKeyHex + R"(","rows":[)" +
              R"(["ok","readable","2025-05-01T10:00:00Z","ok"],["short","x","2025-05-02T10:00:00Z","short"],)" +
              R"(["other","y","2025-05-03T10:00:00Z","otherkey"]]})");
  ASSERT_TRUE(migrate().has_value());
  EXPECT_EQ(history_rows(), (std::vector<std::string>{"ok|readable|2025-05-01T10:00:00+00:00|pending",
                                                      "short||2025-05-02T10:00:00+00:00|pending",
                                                      "other||2025-05-03T10:00:00+00:00|pending"}));
  EXPECT_TRUE(exists("history.db"));
  EXPECT_TRUE(exists(".key"));
  EXPECT_TRUE(logs.contains(
      "2 legacy history entries could not be deciphered and were migrated empty; history.db and .key are kept"));
  EXPECT_TRUE(logs.contains("Migrated legacy history.db to unified data.db"));
}

// Without a usable key the run fails, moves no row, keeps history.db and logs a single warning. A
// damaged key is left exactly as it was.
TEST_F(LegacyMigration, RowsWithoutAnIntactKeyStayWhereTheyAre) {
  make_legacy(R"({"key":"none","rows":[["r1","text","2025-05-01T10:00:00Z","ok"]]})");
  // The empty string means no .key file at all. The second pass writes a 31-byte one.
  for (const std::string key : {std::string(), std::string(31, 'k')}) {
    SCOPED_TRACE(key.size());
    if (!key.empty()) std::ofstream(dir.path() / ".key", std::ios::binary) << key;
    // Cleared so each pass sees only its own log line.
    logs.clear();
    EXPECT_FALSE(migrate().has_value());
    EXPECT_TRUE(history_rows().empty());
    EXPECT_TRUE(exists("history.db"));
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"Legacy history not migrated: the key file .key is missing or damaged"}));
    EXPECT_EQ(logs.lines()[0].level, log::Level::Warn);
  }
  EXPECT_EQ(fs::file_size(dir.path() / ".key"), 31u);  // never replaced by step 2
}

// The move is all or nothing. The note already holds r2's id, so inserting the second row fails,
// migrate returns an error and r1 is not kept either. Once the clash is removed, the next run
// moves both rows and deletes history.db.
TEST_F(LegacyMigration, AFailureAtTheSecondRowMovesNothingAndTheNextStartMovesAll) {
  make_legacy(std::string(R"({"key":")") + kKeyHex + R"(","rows":[)" +
              R"(["r1","one","2025-05-01T10:00:00Z","ok"],["r2","two","2025-05-02T10:00:00Z","ok"]]})");
  {
    auto c = open_ok();  // a note already holds the second row's id
    exec(c, "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, content) "
            "VALUES ('r2', 'note', '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00', 'synced', 'n')");
  }
  EXPECT_FALSE(migrate().has_value());
  EXPECT_TRUE(history_rows().empty());
  EXPECT_TRUE(exists("history.db"));
  EXPECT_TRUE(exists(".key"));
  {
    auto c = open_ok();
    exec(c, "DELETE FROM entries WHERE id = 'r2'");
  }
  ASSERT_TRUE(migrate().has_value());
  EXPECT_EQ(history_rows().size(), 2u);
  EXPECT_FALSE(exists("history.db"));
}

// Unparsable history.json is renamed to history.json.unreadable, and the JSON step still counts as
// done. The legacy history.db it leaves is empty, and with no history in data.db, step 2 migrates
// it and removes it. When data.db does hold history, the empty history.db stays.
TEST_F(LegacyMigration, UnreadableJsonIsKeptAsideAndAnEmptyLegacyDbFollowsTheRules) {
  write_json("{not json");
  ASSERT_TRUE(migrate().has_value());
  EXPECT_FALSE(exists("history.json"));
  EXPECT_TRUE(exists("history.json.unreadable"));
  EXPECT_FALSE(exists("history.db"));  // empty, and data.db had no history: migrated and gone
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"history.json could not be read; kept as history.json.unreadable",
                                                       "Migrated history from JSON to legacy SQLite",
                                                       "Migrated legacy history.db to unified data.db"}));

  // With history in data.db the empty legacy database stays.
  fs::remove(dir.path() / "history.json.unreadable");
  add_history_entry();
  // entries is an object rather than an array. That is also treated as unreadable, and the file is
  // set aside again.
  write_json(R"({"entries":{}})");
  ASSERT_TRUE(migrate().has_value());
  EXPECT_TRUE(exists("history.json.unreadable"));
  EXPECT_TRUE(exists("history.db"));
  EXPECT_EQ(history_rows().size(), 1u);
}

// While history.db has rows, history.json is left for a later run. With a history entry already in
// data.db, step 2 moves nothing, so all three files stay and nothing is logged.
TEST_F(LegacyMigration, JsonWaitsWhileTheLegacyTableHasRowsAndDataDbHistoryStopsStepTwo) {
  make_legacy(std::string(R"({"key":")") + kKeyHex + R"(","rows":[["r1","one","2025-05-01T10:00:00Z","ok"]]})");
  write_json(R"({"entries":[{"id":"j1","text":"from json"}]})");
  add_history_entry();
  ASSERT_TRUE(migrate().has_value());
  EXPECT_TRUE(exists("history.json"));  // untouched
  EXPECT_TRUE(exists("history.db"));
  EXPECT_TRUE(exists(".key"));
  EXPECT_EQ(history_rows().size(), 1u);
  EXPECT_TRUE(logs.messages().empty());
}

// 28 bytes is the least that holds a 12-byte nonce and a 16-byte GCM tag. So 27 bytes fails the
// length check, while 28 reaches deciphering and fails authentication.
TEST(LegacyBlob, DecipheringFailures) {
  const std::string key(32, 'K');
  EXPECT_EQ(decrypt_legacy_blob(key, std::string(27, 'x')).error(), "Blob too short");
  EXPECT_EQ(decrypt_legacy_blob(key, std::string(28, 'x')).error(), "Decrypt failed");
}

}  // namespace
}  // namespace dikto::history
