#pragma once
// The cache of application display names and icons (table applications),
// keyed by the lower-cased executable file name. A key is resolved once, on
// its first miss; later calls only read the stored row.

#include <optional>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "history/app_info.hpp"

namespace dikto::history {

struct ResolvedApp {
  std::string display_name;
  std::optional<Bytes> icon_png;

  friend bool operator==(const ResolvedApp&, const ResolvedApp&) = default;
};

// The cache key: the file name of `process_name` read as a path, fully
// lower-cased.
std::string application_cache_key(std::string_view process_name);

// The cached name and icon of a process, resolved through `resolver` (the
// executable path first, when given and resolvable, then the key) and stored
// on a miss. A row that cannot be read counts as a miss. Only the cache write
// can fail (SQLite's message).
Result<ResolvedApp> resolve_application(db::Connection& conn, std::string_view process_name,
                                        std::optional<std::string_view> exe_path, AppResolver& resolver,
                                        const time::Clock& clock = time::system_clock());

}  // namespace dikto::history
