// Single entries of data.db: create, read, update and delete them, empty the
// notes trash, and keep attachment files. Each call opens its own connection;
// no step here runs in a transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/on_database.hpp"
#include "core/encoding.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "history/embedding.hpp"
#include "history/entry_codec.hpp"
#include "history/entry_store.hpp"
#include "history/recording.hpp"

namespace dikto::commands {

namespace entries {

// Keeps ASCII letters, digits, "-" and "."; every other character (a code
// point, not a byte) becomes one "_", so no separator survives.
std::string sanitize_attachment_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.';
    out += kept ? static_cast<char>(c) : '_';
    // Skip the continuation bytes of a UTF-8 sequence (an invalid byte counts alone).
    ++i;
    if (c >= 0xC0) {
      while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

}  // namespace entries

namespace {

constexpr std::string_view kEntriesTarget = "dikto_voice::commands::entries";

// The attachment is stored under `attachments/` (0700) of the state's folder,
// by its sanitised name or a fresh "<uuid>.bin"; the reply is the bare name.
Result<std::string> save_attachment(const state::AppState& state, const std::vector<std::uint8_t>& bytes,
                                    std::string_view filename) {
  const auto folder = state.config_dir / "attachments";
  if (auto made = files::create_dirs(folder, true); !made) return std::unexpected(std::move(made.error()));
  std::string name = entries::sanitize_attachment_name(filename);
  if (name.empty()) {
    auto id = encoding::uuid_v4();
    if (!id) return std::unexpected(std::move(id.error()));
    name = *id + ".bin";
  }
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = files::write_synced(folder / name, data); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return name;
}

}  // namespace

void register_entry_commands(CommandSet& set) {
  const auto entry_arg = arg::value<history::EntryCodec>("entry");
  set.sync("create_entry", args(arg::state(), entry_arg), [](state::AppState& state, history::Entry entry) {
    return on_database(state, [&](db::Connection& c) -> Status {
      if (auto inserted = history::insert_entry(c, entry); !inserted) return inserted;
      return history::upsert_entry_embedding(c, entry.id);
    });
  });
  set.sync("update_entry", args(arg::state(), entry_arg), [](state::AppState& state, history::Entry entry) {
    return on_database(state, [&](db::Connection& c) { return history::update_entry(c, entry, true); });
  });
  set.sync("get_entry", args(arg::state(), arg::text("id")), [](state::AppState& state, std::string id) {
    return on_database(state, [&](db::Connection& c) -> Result<JsonText> {
      auto entry = history::get_entry(c, id);
      if (!entry) return std::unexpected(std::move(entry.error()));
      return JsonText{*entry ? history::serialize_entry(**entry) : "null"};
    });
  });
  set.sync("delete_entry", args(arg::state(), arg::text("id")), [](state::AppState& state, std::string id) {
    auto deleted = on_database(state, [&](db::Connection& c) { return history::delete_entry(c, id, true); });
    if (!deleted) return deleted;
    // Only a plain id names recording files; anything else is left alone.
    if (auto gone = history::recording::delete_recording(state.config_dir, id); !gone) {
      log::warn(kEntriesTarget, "History recording not deleted: {}", gone.error());
    }
    return deleted;
  });
  using Bytes = json::ListCodec<json::IntCodec<std::uint8_t>>;
  set.sync("save_attachment", args(arg::state(), arg::value<Bytes>("bytes"), arg::text("filename")),
           [](state::AppState& state, std::vector<std::uint8_t> bytes, std::string filename) {
             return save_attachment(state, bytes, filename);
           });
  set.sync("empty_trash", args(arg::state()), [](state::AppState& state) {
    return on_database(state, [](db::Connection& c) { return history::empty_trash(c); });
  });
}

}  // namespace dikto::commands
