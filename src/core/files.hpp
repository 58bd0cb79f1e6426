#pragma once
// Durable file writes. A file is written to a temporary twin in the same
// folder, flushed to disk, renamed over the original and the folder flushed,
// so a reader sees the old file or the complete new one, never a mix.
// Errors of the single steps are the bare OS cause ("Permission denied") so the
// caller can put its own prefix in front; write_atomic adds fixed prefixes.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dikto::files {

namespace fs = std::filesystem;

struct WriteOptions {
  bool secret = false;        // the file gets mode 0600 (else 0644 before umask)
  bool create_dirs = false;   // missing folders are created (0700 when secret)
  // For a path the user chose: the twin gets a name of its own (see
  // create_unique_twin), so a file of theirs beside the target is never
  // touched, and it is removed when a step fails.
  bool unique_twin = false;
};

// "<path>.tmp" beside path ("config.json" -> "config.json.tmp"), for files in
// our own folders.
fs::path temp_twin(const fs::path& path);

// A new, empty twin beside path under a name nobody else has
// ("export.json" -> "export.json.3f9a0c1b.tmp"), created exclusively (never an
// existing file or a link) with mode (before umask), open for writing. The
// caller closes fd and removes the file unless it renames it.
struct UniqueTwin {
  int fd = -1;
  fs::path path;
};
Result<UniqueTwin> create_unique_twin(const fs::path& path, unsigned mode = 0644);

// Creates path and its missing parents. With private_mode the folders created
// get 0700 and an existing final folder is narrowed to 0700.
Status create_dirs(const fs::path& path, bool private_mode = false);

// Creates or truncates path, writes all of data, fsyncs and closes it.
Status write_synced(const fs::path& path, std::string_view data, bool secret = false);

// Renames from over to (replacing it) through the rename hook, then fsyncs the folder.
Status replace_file(const fs::path& from, const fs::path& to);

// temp twin + write_synced + replace_file. Errors:
// "Failed to create directory: ", "Failed to write temp file: ",
// "Failed to rename temp file: ", each followed by the cause.
Status write_atomic(const fs::path& path, std::string_view data, const WriteOptions& options = {});

// Whole file as bytes; error "Failed to read <path>: <cause>".
Result<std::string> read_file(const fs::path& path);

// The OS text of an errno value ("No such file or directory").
std::string os_error_text(int err);

// Tests replace the rename step of replace_file (and so write_atomic) to make
// it fail. The hook returns the cause text on failure. Process-wide; restored
// when the guard goes out of scope. Not for production use.
using RenameHook = std::function<Status(const fs::path& from, const fs::path& to)>;
class ScopedRenameHook {
 public:
  explicit ScopedRenameHook(RenameHook hook);
  ~ScopedRenameHook();
  ScopedRenameHook(const ScopedRenameHook&) = delete;
  ScopedRenameHook& operator=(const ScopedRenameHook&) = delete;

 private:
  RenameHook previous_;
};

}  // namespace dikto::files
