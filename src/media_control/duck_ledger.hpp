#pragma once
// The duck ledger: "media_duck_ledger.json" in the configuration folder `dir`, the
// sessions quieted for a dictation with their former volumes. It outlives the
// process, so a dictation that ended in a crash is repaired at the next start.
// Only the media-control worker thread uses it.
//
// Failures are logged as warnings (target dikto_voice::media_control::duck_ledger)
// and never returned: a failed load is an empty ledger.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "media_control/ledger_entry.hpp"

namespace dikto::media_control {

inline constexpr std::string_view kLedgerFileName = "media_duck_ledger.json";
inline constexpr std::uint32_t kLedgerVersion = 1;

struct LedgerFile {
  std::uint32_t version = kLedgerVersion;
  std::vector<LedgerEntry> entries;
};

// The file's text: indented two spaces, keys in declaration order, volumes as
// the shortest text of their single-precision value, no final newline.
std::string serialize_ledger(const LedgerFile& file);
// The reading rules: both top-level keys required, unknown keys skipped, a
// repeated key or trailing text is an error, `app_name` optional.
Result<LedgerFile> parse_ledger(std::string_view text);

// Replaces the file with the entries (through a temporary twin, so a crash
// never leaves half a file); an empty list removes the file.
void save_ledger(const std::filesystem::path& dir, const std::vector<LedgerEntry>& entries);
// The entries of a usable version-1 file, volumes clamped into [0, 1]; empty
// when there is no file or it cannot be used (a file of another version is
// left in place).
std::vector<LedgerEntry> load_ledger(const std::filesystem::path& dir);
void clear_ledger(const std::filesystem::path& dir);
bool ledger_exists(const std::filesystem::path& dir);

}  // namespace dikto::media_control
