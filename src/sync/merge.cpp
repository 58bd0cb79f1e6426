#include "sync/merge.hpp"

#include <algorithm>

#include "config/codec/plain_codecs.hpp"
#include "config/store.hpp"
#include "core/log.hpp"
#include "history/datetime.hpp"
#include "history/embedding.hpp"
#include "history/entry_codec.hpp"
#include "history/entry_store.hpp"
#include "history/task_to_note.hpp"
#include "sync/blobs.hpp"
#include "sync/crypto.hpp"

namespace dikto::sync::merge {
namespace {

constexpr std::string_view kMergeTarget = "dikto_voice::sync::merge";

int bucket_rank(std::string_view bucket) {
  static constexpr std::string_view kOrder[] = {kBucketModes,         kBucketCommands, kBucketSettings,
                                                kBucketProviderKeys,  kBucketEntries,  kBucketDictionary};
  const auto* at = std::ranges::find(kOrder, bucket);
  return static_cast<int>(at - std::begin(kOrder));
}

// Unset, or older than `pulled` by byte-wise text order.
bool older_or_unset(const std::optional<std::string>& last, std::string_view pulled) {
  return !last || std::string_view(*last).compare(pulled) < 0;
}

// Whether a pulled settings blob or key map stamped `pulled` is newer than
// what this device holds: the last one merged here (`last_merged`) and a
// change of the settings group made here and not yet pushed, which goes out
// stamped `sync_settings_rev`; the local side wins a tie. A device that has
// merged none yet (a new one, or a restore) takes the account's.
bool newer_than_local(const config::AppConfig& settings, const std::optional<std::string>& last_merged,
                      std::string_view pulled) {
  if (!last_merged) return true;
  if (!older_or_unset(last_merged, pulled)) return false;
  return !settings.sync_config_dirty || older_or_unset(settings.sync_settings_rev, pulled);
}

// The time of this entry's deletion while it waits to be pushed: none when
// there is no such deletion, the stored text otherwise.
Result<std::optional<std::string>> pending_delete_time(db::Connection& conn, std::string_view id) {
  auto lookup = conn.prepare("SELECT updated_at FROM sync_pending_deletes WHERE id = ?1");
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  lookup->bind(1, id);
  auto row = lookup->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(lookup->column_text(0)));
}

Status forget_pending_delete(db::Connection& conn, std::string_view id) {
  auto forget = conn.prepare("DELETE FROM sync_pending_deletes WHERE id = ?1");
  if (!forget) return std::unexpected(std::move(forget.error()));
  forget->bind(1, id);
  return forget->run();
}

}  // namespace

Status apply_pulled_items(db::Connection& conn, config::AppConfig& settings, const std::vector<PullItem>& items,
                          std::string_view secret) {
  std::vector<const PullItem*> order;
  order.reserve(items.size());
  for (const PullItem& item : items) order.push_back(&item);
  std::ranges::stable_sort(order, [](const PullItem* a, const PullItem* b) {
    const int ra = bucket_rank(a->bucket);
    const int rb = bucket_rank(b->bucket);
    if (ra != rb) return ra < rb;
    if (const int c = a->updated_at.compare(b->updated_at); c != 0) return c < 0;
    return a->id < b->id;
  });

  DictionaryStatements dictionary(conn);
  for (const PullItem* item : order) {
    Status applied;
    const std::string_view bucket = item->bucket;
    if (bucket == kBucketModes) {
      applied = merge_modes(settings, *item);
    } else if (bucket == kBucketCommands) {
      applied = merge_commands(settings, *item);
    } else if (bucket == kBucketSettings) {
      applied = apply_settings_blob(settings, *item);
    } else if (bucket == kBucketProviderKeys) {
      applied = apply_provider_keys_pull(settings, *item, secret);
    } else if (bucket == kBucketEntries) {
      applied = apply_entry_pull(conn, *item);
    } else if (bucket == kBucketDictionary) {
      applied = apply_dictionary_pull(dictionary, *item);
    }
    if (!applied) return applied;
  }
  return ok();
}

Status apply_settings_blob(config::AppConfig& settings, const PullItem& item) {
  auto blob = deserialize_settings_blob_from_text(item.payload);
  if (!blob) return std::unexpected(std::move(blob.error()));
  if (!newer_than_local(settings, settings.sync_last_merged_settings_at, blob->updated_at)) return ok();
  blobs::blob_to_settings(*blob, settings);
  settings.sync_last_merged_settings_at = blob->updated_at;
  config::merge_legacy_api_keys(settings);
  return ok();
}

Status apply_provider_keys_pull(config::AppConfig& settings, const PullItem& item, std::string_view secret) {
  auto updated_at = crypto::parse_envelope(item.payload);
  if (!updated_at) return std::unexpected(std::move(updated_at.error()));
  if (!newer_than_local(settings, settings.sync_last_merged_keys_at, *updated_at)) return ok();

  auto plaintext = crypto::open_provider_keys(secret, item.payload);
  if (!plaintext) {
    log::warn(kMergeTarget, "apply_provider_keys_pull: decrypt failed with account secret ({})", plaintext.error());
    return fail(std::string(crypto::kDecryptFailed));
  }
  auto pulled = json::read_whole_text<config::plain::StrMap>(*plaintext);
  crypto::wipe(*plaintext);
  // The reader quotes the values it refuses: keys must not reach the text.
  if (!pulled) return fail(config::redact_reader_error(pulled.error()));

  if (pulled->empty() && !settings.provider_keys.empty()) {
    log::info(kMergeTarget, "apply_provider_keys_pull: remote map empty, preserving {} local key(s)",
              settings.provider_keys.size());
    settings.sync_last_merged_keys_at = std::move(*updated_at);
    return ok();
  }
  settings.provider_keys = std::move(*pulled);
  settings.sync_last_merged_keys_at = std::move(*updated_at);
  config::merge_legacy_api_keys(settings);
  return ok();
}

Status apply_entry_pull(db::Connection& conn, const PullItem& item) {
  if (item.deleted == 1) {
    (void)history::delete_entry(conn, item.id, /*record_pending_delete=*/false);
    (void)forget_pending_delete(conn, item.id);
    return ok();
  }
  auto entry = history::parse_entry_json(item.payload);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (entry->entry_type != "note" && entry->entry_type != "task" && entry->entry_type != "snippet") return ok();
  history::task_to_note(*entry);
  entry->sync_status = "synced";

  auto local = history::get_entry(conn, entry->id);
  if (!local) return std::unexpected(std::move(local.error()));
  if (*local) {
    // A local version as new or newer stays, a pending edit included.
    if ((*local)->updated_at >= entry->updated_at) return ok();
    auto updated = history::update_entry(conn, *entry, /*mark_pending=*/false);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return ok();
  }
  // An entry deleted here, its deletion not yet pushed, counts as the row
  // with the deletion's time: an edit as old or older is dropped and the
  // deletion goes out; a newer edit (or one beside an unreadable time) wins
  // and the deletion is forgotten.
  auto deleted_at = pending_delete_time(conn, entry->id);
  if (!deleted_at) return std::unexpected(std::move(deleted_at.error()));
  if (*deleted_at) {
    auto when = history::parse_datetime(**deleted_at);
    if (when && *when >= entry->updated_at) return ok();
    if (Status forgotten = forget_pending_delete(conn, entry->id); !forgotten) return forgotten;
  }
  if (Status inserted = history::insert_entry(conn, *entry); !inserted) return inserted;
  (void)history::upsert_entry_embedding(conn, entry->id);
  return ok();
}

// --- dictionary ----------------------------------------------------------------

db::Statement* DictionaryStatements::prepared(std::optional<db::Statement>& slot, std::string_view sql) {
  if (!slot) {
    auto statement = conn_.prepare(sql);
    if (!statement) {
      error_ = std::move(statement.error());
      return nullptr;
    }
    slot = std::move(*statement);
  }
  slot->reset();
  return &*slot;
}

db::Statement* DictionaryStatements::remove() { return prepared(remove_, "DELETE FROM dictionary WHERE id = ?1"); }

db::Statement* DictionaryStatements::lookup() {
  return prepared(lookup_, "SELECT updated_at FROM dictionary WHERE id = ?1");
}

db::Statement* DictionaryStatements::upsert() {
  return prepared(upsert_,
                  "INSERT INTO dictionary (id, term, created_at, updated_at, sync_status, deleted_at) "
                  "VALUES (?1, ?2, ?3, ?4, 'synced', NULL)\n"
                  "ON CONFLICT(id) DO UPDATE SET\n"
                  "term = excluded.term,\n"
                  "created_at = excluded.created_at,\n"
                  "updated_at = excluded.updated_at,\n"
                  "sync_status = 'synced',\n"
                  "deleted_at = NULL");
}

Status delete_dictionary_row(DictionaryStatements& statements, std::string_view id) {
  db::Statement* remove = statements.remove();
  if (remove == nullptr) return fail(statements.error());
  remove->bind(1, id);
  return remove->run();
}

Result<std::optional<std::string>> local_dictionary_updated_at(DictionaryStatements& statements,
                                                               std::string_view id) {
  db::Statement* lookup = statements.lookup();
  if (lookup == nullptr) return fail(statements.error());
  lookup->bind(1, id);
  auto row = lookup->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  // A NULL time reads as the empty text: older than any pulled one.
  std::string updated_at(lookup->column_text(0));
  lookup->reset();  // ends the read, so that every write commits on its own
  return std::optional<std::string>{std::move(updated_at)};
}

Status apply_dictionary_pull(DictionaryStatements& statements, const PullItem& item) {
  if (item.deleted == 1) {
    (void)delete_dictionary_row(statements, item.id);
    return ok();
  }
  auto payload = read_reply<DictionaryPayloadCodec>(item.payload);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (payload->deleted_at) {
    (void)delete_dictionary_row(statements, payload->id);
    return ok();
  }
  // A local row as new or newer wins, a local deletion included: it is
  // still to be pushed, and a pulled older term must not revive it.
  auto local = local_dictionary_updated_at(statements, payload->id);
  if (!local) return std::unexpected(std::move(local.error()));
  if (*local && std::string_view(**local).compare(payload->updated_at) >= 0) return ok();

  db::Statement* upsert = statements.upsert();
  if (upsert == nullptr) return fail(statements.error());
  upsert->bind(1, payload->id).bind(2, payload->term).bind(3, payload->created_at).bind(4, payload->updated_at);
  return upsert->run();
}

}  // namespace dikto::sync::merge
