/*
 * Builds the list of local changes to push and records what a push delivered. build_push_items
 * gathers pending entry deletes, pending entries read in pages, dictionary terms, and mode and
 * command deletes. When the config is dirty it also adds every mode, every command, the settings
 * blob and the sealed provider keys, and notes where that settings group ends. After each chunk is
 * sent, mark_pushed clears the matching pending rows in one transaction and trims the pending
 * delete lists in settings. It also remembers each item in sync_pushed_items, which
 * drop_own_pushes uses to discard pulled items that are this device's own pushes.
 */
#include "sync/diff.hpp"

#include "config/codec/records.hpp"
#include "config/effective.hpp"
#include "core/json/writer.hpp"
#include "history/database.hpp"
#include "history/entry_codec.hpp"
#include "history/entry_queries.hpp"
#include "sync/blobs.hpp"
#include "sync/crypto.hpp"

namespace dikto::sync::diff {
namespace {

// Pending notes, tasks and snippets are read this many rows at a time.
constexpr std::size_t kReadPageSize = 500;

// Deletions carry the fixed deleted payload and deleted = 1, while live items leave deleted unset;
// mark_pushed tells the two apart by that flag.
PushItem deletion(std::string_view bucket, std::string id, std::string updated_at) {
  return {std::string(bucket), std::move(id), std::string(kDeletedPayload), std::move(updated_at), 1};
}

PushItem live(std::string_view bucket, std::string id, std::string payload, std::string updated_at) {
  return {std::string(bucket), std::move(id), std::move(payload), std::move(updated_at), std::nullopt};
}

// The buckets that must all be delivered before the dirty flag can be cleared.
bool settings_group(std::string_view bucket) {
  return bucket == kBucketModes || bucket == kBucketCommands || bucket == kBucketSettings ||
         bucket == kBucketProviderKeys;
}

// The map as one compact JSON object from provider to key. The caller wipes the result after
// sealing it.
std::string provider_keys_json(const config::StringMap& keys) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  for (const auto& [provider, key] : keys) {
    w.key(provider);
    w.string(key);
  }
  w.end_object();
  return out;
}

// The table of what this device pushed last, per item.
Status ensure_pushed_table(db::Connection& conn) {
  // Created on demand by both the marking and the filtering side, since either may run first on a
  // database. One row per bucket and id holds the last pushed timestamp.
  return conn.exec(
      "CREATE TABLE IF NOT EXISTS sync_pushed_items (bucket TEXT NOT NULL, id TEXT NOT NULL, "
      "updated_at TEXT NOT NULL, PRIMARY KEY (bucket, id))");
}

// Runs `stmt` once with the bound values, then resets it for the next.
template <class... V>
Status run_with(db::Statement& stmt, const V&... values) {
  // Parameters are bound from index 1 in argument order. The statement is reset whether or not the
  // run succeeded, so it can be reused for the next item.
  int index = 0;
  (stmt.bind(++index, values), ...);
  Status done = stmt.run();
  stmt.reset();
  return done;
}

bool same_instant(std::string_view a, std::string_view b) {
  // Equal text matches at once. Otherwise both strings must parse and name the same instant, so
  // two spellings of one time with different offsets still match, and a differing string that
  // fails to parse never does.
  if (a == b) return true;
  auto x = time::parse_rfc3339(a);
  auto y = time::parse_rfc3339(b);
  return x && y && *x == *y;
}

}  // namespace

Result<PushSet> build_push_items(db::Connection& conn, const config::AppConfig& settings, std::string_view secret,
                                 const time::Clock& clock) {
  PushSet set;
  // Captured now so mark_pushed can tell whether the settings changed while the set was in flight.
  set.settings_rev = settings.sync_settings_rev;
  auto& items = set.items;

  auto deletes = history::get_pending_deletes(conn);
  if (!deletes) return fail(std::move(deletes.error()));
  // Entry deletions come first and keep the time recorded with the pending delete, which
  // mark_pushed later matches exactly.
  for (auto& row : *deletes) items.push_back(deletion(kBucketEntries, std::move(row.id), std::move(row.updated_at)));

  // Read a push chunk at a time, so a long queue of notes never sits in
  // memory twice over, as rows and as payloads; each payload is written into
  // one reused buffer and copied out at its size.
  std::string scratch;
  Status entries = history::read_pending_sync_entries(conn, kReadPageSize, [&](std::span<history::Entry> page) {
    for (history::Entry& entry : page) {
      scratch.clear();
      json::Writer w(scratch, json::Layout::Compact);
      history::EntryCodec::write(w, entry);
      // Passing scratch by value copies it at its own length, and scratch keeps its capacity for
      // the next entry.
      items.push_back(live(kBucketEntries, std::move(entry.id), scratch, sync_time_text(entry.updated_at)));
    }
    return ok();
  });
  if (!entries) return fail(std::move(entries.error()));

  auto terms = history::get_pending_dictionary_entries(conn);
  if (!terms) return fail(std::move(terms.error()));
  for (auto& row : *terms) {
    if (row.deleted_at) {
      items.push_back(deletion(kBucketDictionary, std::move(row.id), std::move(row.updated_at)));
      continue;
    }
    DictionaryPayload payload{row.id, row.term, row.created_at, row.updated_at, std::nullopt};
    items.push_back(live(kBucketDictionary, std::move(row.id), serialize_dictionary_payload(payload),
                         std::move(row.updated_at)));
  }

  const std::string now = sync_time_text(clock.now());
  // Pending mode and command deletes have no stored time, so they are stamped with the build time.
  for (const std::string& id : settings.sync_pending_mode_deletes) items.push_back(deletion(kBucketModes, id, now));
  for (const std::string& id : settings.sync_pending_command_deletes) {
    items.push_back(deletion(kBucketCommands, id, now));
  }

  if (settings.sync_config_dirty) {
    for (const config::DictationMode& mode : settings.modes) {
      // The mode with id "default" is never pushed.
      if (mode.id == "default") continue;
      std::string payload;
      config::serialize_dictation_mode_compact(mode, payload);
      items.push_back(live(kBucketModes, mode.id, std::move(payload), mode.updated_at));
    }
    for (const config::VoiceCommandItem& command : settings.commands) {
      std::string payload;
      config::serialize_voice_command_item_compact(command, payload);
      items.push_back(live(kBucketCommands, command.id, std::move(payload), command.updated_at));
    }
    // The settings revision, when set, is the timestamp for both the settings blob and the
    // provider keys; otherwise the build time is used.
    const std::string settings_time = settings.sync_settings_rev ? *settings.sync_settings_rev
                                                                 : sync_time_text(clock.now());
    items.push_back(live(kBucketSettings, std::string(kSettingsItemId),
                         serialize_settings_blob_compact(blobs::settings_to_blob(settings, settings_time)),
                         settings_time));
    if (config::any_provider_key_present(settings.provider_keys)) {
      // Without a secret the keys are left out, and keys_left_out stops mark_pushed from clearing
      // the dirty flag, so the keys are pushed once a secret exists.
      if (secret.empty()) {
        set.keys_left_out = true;
      } else {
        std::string plaintext = provider_keys_json(settings.provider_keys);
        auto sealed = crypto::seal_provider_keys(secret, settings_time, plaintext);
        crypto::wipe(plaintext);
        if (!sealed) return fail(std::move(sealed.error()));
        items.push_back(live(kBucketProviderKeys, std::string(kProviderKeysItemId), std::move(*sealed), settings_time));
      }
    }
  }

  // Scans from the back for the last settings-group item. settings_group_end is one past its index
  // (7 when it sits at index 6) and keeps its default when no such item exists.
  for (std::size_t i = items.size(); i > 0; --i) {
    if (settings_group(items[i - 1].bucket)) {
      set.settings_group_end = i;
      break;
    }
  }
  return set;
}

Status mark_pushed(db::Connection& conn, config::AppConfig& settings, const PushSet& set, std::size_t first,
                   std::size_t count) {
  const std::span<const PushItem> chunk = std::span(set.items).subspan(first, count);
  if (Status made = ensure_pushed_table(conn); !made) return made;
  // All database marks for a chunk commit together or not at all.
  Status marked = history::in_transaction(conn, [&]() -> Status {
    auto forget_delete = conn.prepare("DELETE FROM sync_pending_deletes WHERE id = ?1 AND updated_at = ?2");
    auto entry_time = conn.prepare("SELECT updated_at FROM entries WHERE id = ?1");
    auto entry_synced = conn.prepare("UPDATE entries SET sync_status = 'synced' WHERE id = ?1");
    auto term_synced = conn.prepare(
        "UPDATE dictionary SET sync_status = 'synced' WHERE id = ?1 AND updated_at = ?2 AND deleted_at IS NULL");
    auto term_gone = conn.prepare("DELETE FROM dictionary WHERE id = ?1 AND deleted_at IS NOT NULL AND updated_at = ?2");
    auto remember = conn.prepare(
        "INSERT OR REPLACE INTO sync_pushed_items (bucket, id, updated_at) VALUES (?1, ?2, ?3)");
    // A statement that failed to prepare aborts the transaction before any item is touched.
    for (auto* s : {&forget_delete, &entry_time, &entry_synced, &term_synced, &term_gone, &remember}) {
      if (!*s) return fail(std::move(s->error()));
    }
    for (const PushItem& item : chunk) {
      Status done = ok();
      const bool deleted = item.deleted == 1;
      if (item.bucket == kBucketEntries && deleted) {
        // Only the pending delete with the time that was sent is removed.
        done = run_with(*forget_delete, item.id, item.updated_at);
      } else if (item.bucket == kBucketEntries) {
        // Only the version that was sent: a later edit stays pending.
        entry_time->bind(1, item.id);
        auto row = entry_time->step();
        if (!row) return fail(std::move(row.error()));
        const bool unchanged = *row && same_instant(entry_time->column_text(0), item.updated_at);
        entry_time->reset();
        if (unchanged) done = run_with(*entry_synced, item.id);
      } else if (item.bucket == kBucketDictionary) {
        // Dictionary rows are matched on the sent updated_at too, so a term edited or deleted in
        // the meantime is left for the next push. A sent deletion removes the tombstone row.
        done = deleted ? run_with(*term_gone, item.id, item.updated_at)
                       : run_with(*term_synced, item.id, item.updated_at);
      }
      if (!done) return done;
      // Every item, including settings-group items, is remembered with the time sent, so its copy
      // coming back from the service can be recognized.
      if (Status kept = run_with(*remember, item.bucket, item.id, item.updated_at); !kept) return kept;
    }
    return ok();
  });
  if (!marked) return marked;

  // Mode and command deletes leave the settings copy only after the transaction has committed; the
  // caller saves that copy.
  auto remove_pushed = [&](std::string_view bucket, std::vector<std::string>& pending) {
    for (const PushItem& item : chunk) {
      if (item.bucket != bucket || item.deleted != 1) continue;
      std::erase(pending, item.id);
    }
  };
  remove_pushed(kBucketModes, settings.sync_pending_mode_deletes);
  remove_pushed(kBucketCommands, settings.sync_pending_command_deletes);

  // The group end lies in this chunk when the item at index settings_group_end - 1 falls inside
  // it; with an end of 7, a chunk with first 0 and count 500 qualifies. The flag is cleared only
  // in that case, and only when no keys were left out and the revision is unchanged.
  const bool holds_group_end = set.settings_group_end > first && set.settings_group_end <= first + count;
  if (holds_group_end && !set.keys_left_out && settings.sync_settings_rev == set.settings_rev) {
    settings.sync_config_dirty = false;
  }
  return ok();
}

Result<std::vector<PullItem>> drop_own_pushes(db::Connection& conn, std::vector<PullItem> items) {
  if (items.empty()) return items;
  if (Status made = ensure_pushed_table(conn); !made) return fail(std::move(made.error()));
  // Matches updated_at as exact text, not by instant as mark_pushed does.
  auto lookup = conn.prepare("SELECT 1 FROM sync_pushed_items WHERE bucket = ?1 AND id = ?2 AND updated_at = ?3");
  if (!lookup) return fail(std::move(lookup.error()));
  std::vector<PullItem> kept;
  kept.reserve(items.size());
  for (PullItem& item : items) {
    lookup->bind(1, item.bucket).bind(2, item.id).bind(3, item.updated_at);
    auto row = lookup->step();
    // Reset before the error check, so the statement is clean for the next item.
    lookup->reset();
    if (!row) return fail(std::move(row.error()));
    // Kept items stay in their pulled order.
    if (!*row) kept.push_back(std::move(item));
  }
  return kept;
}

}  // namespace dikto::sync::diff
