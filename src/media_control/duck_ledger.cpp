/*
 * Reads and writes the duck ledger file through JSON record definitions. The entry and file
 * definitions drive both serialize_ledger and parse_ledger. save_ledger writes through a temporary
 * twin and a rename, and load_ledger turns every failure into an empty list. Each entry point
 * first resolves the path through ledger_path, which creates the configuration folder.
 */
#include "media_control/duck_ledger.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"

namespace dikto::media_control {
namespace {

namespace j = dikto::json;
namespace fs = std::filesystem;

constexpr std::string_view kDuckLedgerTarget = "dikto_voice::media_control::duck_ledger";

const j::RecordDef<LedgerEntry>& entry_def() {
  static const j::RecordDef<LedgerEntry> def{
      "LedgerEntry",
      {
          j::field<&LedgerEntry::session_id, j::StringCodec>("session_id"),
          j::field<&LedgerEntry::pid, j::IntCodec<std::uint32_t>>("pid"),
          j::field<&LedgerEntry::original_volume, j::F32Codec>("original_volume"),
          j::field<&LedgerEntry::app_name, j::StringCodec>("app_name").or_empty(),
      }};
  return def;
}
using EntryCodec = j::RecordCodec<LedgerEntry, &entry_def>;

const j::RecordDef<LedgerFile>& file_def() {
  static const j::RecordDef<LedgerFile> def{
      "LedgerFile",
      {
          j::field<&LedgerFile::version, j::IntCodec<std::uint32_t>>("version"),
          j::field<&LedgerFile::entries, j::ListCodec<EntryCodec>>("entries"),
      }};
  return def;
}
using FileCodec = j::RecordCodec<LedgerFile, &file_def>;

Result<fs::path> ledger_path(const fs::path& dir) {
  // Creating the folder is a side effect of every lookup, loads and existence checks included; a
  // folder that cannot be created makes the ledger unreachable.
  if (Status made = config::create_config_dir(dir); !made) return fail(made.error());
  return dir / kLedgerFileName;
}

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  // Only whether stat succeeds is used; a path stat cannot see counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string serialize_ledger(const LedgerFile& file) { return j::write_text<FileCodec>(file, j::Layout::Pretty); }

Result<LedgerFile> parse_ledger(std::string_view text) { return j::read_whole_text<FileCodec>(text); }

void save_ledger(const fs::path& dir, const std::vector<LedgerEntry>& entries) {
  if (entries.empty()) {
    clear_ledger(dir);
    return;
  }
  auto path = ledger_path(dir);
  if (!path) {
    log::warn(kDuckLedgerTarget, "Failed to resolve media duck ledger path: {}", path.error());
    return;
  }
  const std::string text = serialize_ledger(LedgerFile{kLedgerVersion, entries});
  // Written beside the file and renamed over it: the previous ledger stays
  // whole until the new one is complete.
  const fs::path temp = files::temp_twin(*path);
  auto written = files::write_synced(temp, text);
  // The rename is attempted only after the write to the twin succeeded; either failure removes the
  // twin and is only logged.
  if (written) written = files::replace_file(temp, *path);
  if (!written) {
    std::error_code ec;
    fs::remove(temp, ec);
    log::warn(kDuckLedgerTarget, "Failed to write media duck ledger: {}", written.error());
  }
}

std::vector<LedgerEntry> load_ledger(const fs::path& dir) {
  auto path = ledger_path(dir);
  // A missing file gives an empty list with no warning; read, parse and version failures are
  // logged.
  if (!path || !metadata_readable(*path)) return {};
  auto text = files::read_file(*path);
  if (!text) {
    log::warn(kDuckLedgerTarget, "Failed to read media duck ledger: {}", text.error());
    return {};
  }
  auto file = parse_ledger(*text);
  if (!file) {
    log::warn(kDuckLedgerTarget, "Failed to parse media duck ledger: {}", file.error());
    return {};
  }
  if (file->version != kLedgerVersion) {
    log::warn(kDuckLedgerTarget, "Ignoring media duck ledger with unknown version {}", file->version);
    return {};
  }
  // Recorded baselines can reach 1.5; loaded ones are cut to 1, so a stored 1.2 restores to 1.0.
  for (auto& e : file->entries) e.original_volume = std::clamp(e.original_volume, 0.0f, 1.0f);
  return std::move(file->entries);
}

void clear_ledger(const fs::path& dir) {
  auto path = ledger_path(dir);
  if (!path) {
    log::warn(kDuckLedgerTarget, "Failed to resolve media duck ledger path: {}", path.error());
    return;
  }
  std::error_code ec;
  fs::remove(*path, ec);  // a failure to remove is not reported
}

bool ledger_exists(const fs::path& dir) {
  auto path = ledger_path(dir);
  // Also false when the folder cannot be created.
  return path && metadata_readable(*path);
}

}  // namespace dikto::media_control
