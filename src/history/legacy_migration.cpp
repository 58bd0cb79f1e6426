/*
 * Carries history out of the two older stores into data.db in two steps. First, the items of
 * history.json are encrypted into history.db. Then each history.db row is decrypted and inserted
 * as a "history" entry, together with its vector row. Each step runs only while its target holds
 * no history, and a source file is removed only after its step's transaction has succeeded. The
 * first step may create the key in .key, while the second only reads an existing one, so texts are
 * never sealed or opened under a key made up on the spot.
 */
#include "history/legacy_migration.hpp"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "history/database.hpp"
#include "history/embedding.hpp"
#include "history/entry_store.hpp"
#include "history/history_store.hpp"

namespace dikto::history {
namespace {

namespace fs = std::filesystem;

// Read-write, created when missing, URI file names accepted, and no per-connection mutex, so a
// connection from this must not be used from two threads at once.
constexpr int kLegacyOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// A blob of exactly this size (12-byte nonce plus 16-byte tag) holds an empty text; anything
// shorter cannot be split into nonce and sealed text.
constexpr std::size_t kShortestBlob = crypto::kGcmNonceBytes + crypto::kGcmTagBytes;

bool file_exists(const fs::path& p) {
  std::error_code ec;
  // An error while checking counts as "does not exist".
  return fs::exists(p, ec);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  // A failed removal is ignored; the file simply stays.
  fs::remove(p, ec);
}

// The key as it is on disk: exactly 32 bytes, or nothing.
std::optional<std::string> existing_legacy_key(const fs::path& dir) {
  // Unlike load_legacy_key, this never writes a key: a missing or wrong-sized file gives nothing.
  const fs::path path = legacy_key_path(dir);
  if (!file_exists(path)) return std::nullopt;
  auto bytes = files::read_file(path);
  if (!bytes || bytes->size() != crypto::kAesKeyBytes) return std::nullopt;
  return std::move(*bytes);
}

struct JsonItem {
  std::string id, text, created_at, mode, language;
};

// A member that is a JSON string; nothing for any other value or a missing one.
std::optional<std::string> text_member(const nlohmann::json& item, const char* key) {
  // A non-object array item makes every member lookup fail, so such an item still becomes an
  // entry, with a new id and all defaults.
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The items of history.json, or nothing when it is not JSON with an array
// under "entries".
Result<std::optional<std::vector<JsonItem>>> read_json_items(std::string_view text, const time::Clock& clock) {
  // Parsed with exceptions off, so malformed text yields a discarded value instead of throwing;
  // the outer error is reserved for a failed id generation.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::optional<std::vector<JsonItem>>();
  auto entries = doc.find("entries");
  if (entries == doc.end() || !entries->is_array()) return std::optional<std::vector<JsonItem>>();
  std::vector<JsonItem> items;
  for (const auto& item : *entries) {
    JsonItem out;
    if (auto id = text_member(item, "id")) {
      out.id = std::move(*id);
    } else {
      auto made = encoding::uuid_v4();
      if (!made) return std::unexpected(std::move(made.error()));
      out.id = std::move(*made);
    }
    // Defaults for missing or non-string members: empty text, the current time, mode "cloud",
    // language "auto".
    out.text = text_member(item, "text").value_or("");
    out.created_at =
        text_member(item, "created_at").value_or(time::format_rfc3339(clock.now(), time::Fraction::Auto));
    out.mode = text_member(item, "mode").value_or("cloud");
    out.language = text_member(item, "language").value_or("auto");
    items.push_back(std::move(out));
  }
  return std::optional<std::vector<JsonItem>>(std::move(items));
}

Status insert_json_items(db::Connection& legacy, const std::vector<JsonItem>& items, const std::string& key) {
  auto st = legacy.prepare(
      "INSERT OR IGNORE INTO history (id, text_blob, created_at, mode, language, duration_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, NULL)");
  if (!st) return std::unexpected(std::move(st.error()));
  for (const JsonItem& item : items) {
    // A fresh random nonce for every item; the stored blob is the nonce followed by the sealed
    // text, the layout that decrypt_legacy_blob splits apart.
    auto nonce = crypto::random_bytes(crypto::kGcmNonceBytes);
    if (!nonce) return std::unexpected(std::move(nonce.error()));
    auto sealed = crypto::aes256gcm_seal(key, *nonce, item.text);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    // The one prepared statement is reset and rebound for each item.
    st->reset();
    st->bind(1, item.id).bind_blob(2, *nonce + *sealed).bind(3, item.created_at).bind(4, item.mode).bind(5,
                                                                                                       item.language);
    if (auto done = st->run(); !done) return done;
  }
  return ok();
}

// Step 1: history.json into the legacy database, while that is empty.
Status move_json_into_legacy_db(const fs::path& dir, const time::Clock& clock) {
  const fs::path json_path = dir / "history.json";
  auto legacy = open_legacy_history_db(dir);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  auto rows = count_rows(*legacy, "SELECT COUNT(*) FROM history");
  if (!rows) return std::unexpected(std::move(rows.error()));
  // history.db already has rows, so history.json is left in place untouched.
  if (*rows > 0) return ok();

  auto text = files::read_file(json_path);
  // A read failure ends the run and leaves history.json where it is.
  if (!text) return std::unexpected(std::move(text.error()));
  auto items = read_json_items(*text, clock);
  if (!items) return std::unexpected(std::move(items.error()));
  // The key is loaded, or created, only when there is something to encrypt; a valid file with an
  // empty "entries" array is simply removed.
  if (*items && !(*items)->empty()) {
    auto key = load_legacy_key(dir);
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto moved = in_transaction(*legacy, [&] { return insert_json_items(*legacy, **items, *key); }); !moved) {
      return moved;
    }
  }
  if (*items) {
    remove_quietly(json_path);
  } else {
    // Not what this version can read: kept aside rather than destroyed.
    std::error_code ec;
    // A failed rename is ignored, and the file then stays under its old name.
    fs::rename(json_path, dir / "history.json.unreadable", ec);
    log::warn(kHistoryLogTarget, "history.json could not be read; kept as history.json.unreadable");
  }
  log::info(kHistoryLogTarget, "Migrated history from JSON to legacy SQLite");
  return ok();
}

struct LegacyRow {
  std::string id;
  std::string blob;
  std::string created_at;
};

Result<std::vector<LegacyRow>> read_legacy_rows(db::Connection& legacy) {
  // Oldest first, ordered by the created_at text.
  auto st = legacy.prepare("SELECT id, text_blob, created_at FROM history ORDER BY created_at ASC");
  if (!st) return std::unexpected(std::move(st.error()));
  std::vector<LegacyRow> rows;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // step yields false once no row is left.
    if (!*row) break;
    rows.push_back({std::string(st->column_text(0)), std::string(st->column_blob(1)), std::string(st->column_text(2))});
  }
  return rows;
}

Entry legacy_entry(const LegacyRow& row, std::string content, const time::Clock& clock) {
  Entry e;
  e.id = row.id;
  e.entry_type = "history";
  auto when = time::parse_rfc3339(row.created_at);
  // created_at and updated_at are the same instant; an unparsable timestamp falls back to the
  // current time.
  e.created_at = e.updated_at = when ? *when : clock.now();
  // Migrated entries are marked "pending".
  e.sync_status = "pending";
  e.content = std::move(content);
  return e;
}

// Step 2: the legacy database into data.db, while data.db has no history.
Status move_legacy_db_into_entries(const fs::path& dir, const time::Clock& clock) {
  auto conn = open_db(dir);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto present = count_rows(*conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'");
  if (!present) return std::unexpected(std::move(present.error()));
  // data.db already has history, so history.db and .key are left alone.
  if (*present > 0) return ok();

  std::vector<LegacyRow> rows;
  {
    // The legacy connection lives only in this block, so it is closed before history.db may be
    // removed below.
    auto legacy = open_legacy_history_db(dir);
    if (!legacy) return std::unexpected(std::move(legacy.error()));
    auto read = read_legacy_rows(*legacy);
    if (!read) return std::unexpected(std::move(read.error()));
    rows = std::move(*read);
  }
  // Without the key the texts cannot be read; a new key would make them
  // unreadable for good.
  const std::optional<std::string> key = existing_legacy_key(dir);
  // With no rows a missing key does no harm: nothing is inserted, and the cleanup below removes
  // history.db.
  if (!rows.empty() && !key) {
    const std::string why = "Legacy history not migrated: the key file .key is missing or damaged";
    log::warn(kHistoryLogTarget, "{}", why);
    return fail(why);
  }

  std::size_t undeciphered = 0;
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  for (const LegacyRow& row : rows) {
    auto text = decrypt_legacy_blob(*key, row.blob);
    // A row that fails to decrypt is still carried over, with empty content, and counted.
    if (!text) ++undeciphered;
    entries.push_back(legacy_entry(row, text ? std::move(*text) : std::string(), clock));
  }
  // Entry and vector row are written together for every row inside one transaction; the first
  // failure is returned from it.
  Status moved = in_transaction(*conn, [&]() -> Status {
    for (const Entry& e : entries) {
      if (auto st = insert_entry(*conn, e); !st) return st;
      if (auto st = upsert_entry_embedding(*conn, e.id); !st) return st;
    }
    return ok();
  });
  if (!moved) return moved;

  // Only a run in which every row was deciphered removes the sources; otherwise history.db and
  // .key stay so the texts can still be recovered.
  if (undeciphered == 0) {
    remove_quietly(dir / "history.db");
    remove_quietly(legacy_key_path(dir));
  } else {
    log::warn(kHistoryLogTarget,
              "{} legacy history entries could not be deciphered and were migrated empty; history.db and .key are kept",
              undeciphered);
  }
  log::info(kHistoryLogTarget, "Migrated legacy history.db to unified data.db");
  return ok();
}

}  // namespace

fs::path legacy_key_path(const fs::path& dir) { return dir / ".key"; }

Result<std::string> load_legacy_key(const fs::path& dir) {
  const fs::path path = legacy_key_path(dir);
  // A file that cannot be read returns the error; one of the wrong size is overwritten with a new
  // random key.
  if (file_exists(path)) {
    auto bytes = files::read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() == crypto::kAesKeyBytes) return std::move(*bytes);
  }
  auto key = crypto::random_bytes(crypto::kAesKeyBytes);
  if (!key) return std::unexpected(std::move(key.error()));
  // Written as a secret through an atomic write.
  if (auto written = files::write_atomic(path, *key, {.secret = true}); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return key;
}

Result<std::string> decrypt_legacy_blob(std::string_view key, std::string_view blob) {
  if (blob.size() < kShortestBlob) return fail("Blob too short");
  // The first nonce bytes are the nonce; the rest is ciphertext with its tag, which aes256gcm_open
  // checks.
  auto plain = crypto::aes256gcm_open(key, blob.substr(0, crypto::kGcmNonceBytes), blob.substr(crypto::kGcmNonceBytes));
  if (!plain) return fail("Decrypt failed");
  // A text that decrypts but is not valid UTF-8 is rejected.
  if (auto valid = text::validate_utf8(*plain); !valid) return std::unexpected(std::move(valid.error()));
  return plain;
}

Result<db::Connection> open_legacy_history_db(const fs::path& dir) {
  const std::string path = (dir / "history.db").string();
  // SQLite takes the path as a C string, so an embedded NUL would cut it short and open another
  // file.
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL character");
  auto conn = db::Connection::open(path, kLegacyOpenFlags);
  if (!conn) return conn;
  // Opening also creates an empty history.db with its table when none exists, so step 1 can write
  // into it.
  if (auto made = conn->exec(
          "CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, text_blob BLOB NOT NULL, "
          "created_at TEXT NOT NULL, mode TEXT NOT NULL, language TEXT NOT NULL, duration_ms INTEGER)");
      !made) {
    return std::unexpected(std::move(made.error()));
  }
  return conn;
}

Status migrate_legacy_history(const fs::path& dir, const time::Clock& clock) {
  if (file_exists(dir / "history.json")) {
    // A failure in step 1 ends the run before step 2.
    if (auto st = move_json_into_legacy_db(dir, clock); !st) return st;
  }
  // This also runs for a history.db that step 1 has just created or filled.
  if (file_exists(dir / "history.db")) return move_legacy_db_into_entries(dir, clock);
  return ok();
}

}  // namespace dikto::history
