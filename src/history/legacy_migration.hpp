#pragma once
// Older versions kept the dictation history in history.json, then in
// history.db, whose texts are AES-256-GCM blobs under the key in `.key`. At
// every start, before the settings are loaded, what is left of them moves
// into data.db: history.json into history.db, then history.db into the
// entries table. What exists is the guard: a finished migration leaves none of
// the three files, so later starts do nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace dikto::history {

// dir/.key
std::filesystem::path legacy_key_path(const std::filesystem::path& dir);

// The 32-byte key, made of random bytes (file mode 0600) when `.key` is
// missing or of another size. Errors: the read or write failure.
Result<std::string> load_legacy_key(const std::filesystem::path& dir);

// The text of a blob (12-byte nonce, ciphertext, 16-byte tag). Errors:
// "Blob too short", "Decrypt failed", or the UTF-8 error.
Result<std::string> decrypt_legacy_blob(std::string_view key, std::string_view blob);

// history.db in `dir`, created with its table `history` when missing.
Result<db::Connection> open_legacy_history_db(const std::filesystem::path& dir);

// Moves history.json into history.db and history.db into data.db. Never
// destroys what it could not carry over:
// - an unreadable history.json becomes history.json.unreadable;
// - rows of history.db move only with an intact key (no key is made for them)
//   and in one transaction, so a failure moves nothing and the next start
//   tries again;
// - history.db and `.key` go only when every row was deciphered.
// The first failure ends the run and is returned; the caller drops it.
Status migrate_legacy_history(const std::filesystem::path& dir, const time::Clock& clock = time::system_clock());

}  // namespace dikto::history
