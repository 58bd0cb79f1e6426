#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"

namespace dikto::files {

namespace {

constexpr std::string_view kTarget = "dikto_voice::core::files";

// Closes a descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

Status os_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  return ok();
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

RenameHook& hook_slot() {
  static RenameHook hook;
  return hook;
}

Status do_rename(const fs::path& from, const fs::path& to) {
  RenameHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  return hook ? hook(from, to) : os_rename(from, to);
}

// Flushes a folder's entry table so a rename inside it survives a crash.
void sync_folder(const fs::path& folder) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0 || ::fsync(d.fd) != 0) {
    // The file is already in place; only its durability across a power cut is
    // in doubt, which is not a reason to report the write as failed.
    log::warn(kTarget, "Failed to sync folder {}: {}", dir.string(), os_error_text(errno));
  }
}

// Writes all of data to f, fsyncs and closes it.
Status write_all_synced(Fd& f, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return fail(os_error_text(errno));
  if (::close(f.release()) != 0) return fail(os_error_text(errno));
  return ok();
}

}  // namespace

std::string os_error_text(int err) { return std::error_code(err, std::system_category()).message(); }

fs::path temp_twin(const fs::path& path) {
  fs::path t = path;
  t += ".tmp";
  return t;
}

Status create_dirs(const fs::path& path, bool private_mode) {
  if (path.empty()) return ok();
  const mode_t mode = private_mode ? 0700 : 0755;
  // Walk down from the first missing ancestor so each created folder gets the mode.
  fs::path current;
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
      continue;
    }
    return fail(os_error_text(err));
  }
  if (private_mode && ::chmod(path.c_str(), 0700) != 0) return fail(os_error_text(errno));
  return ok();
}

Result<UniqueTwin> create_unique_twin(const fs::path& path, unsigned mode) {
  std::random_device random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    fs::path twin = path;
    twin += fmt::format(".{:08x}.tmp", random());
    const int fd = ::open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd >= 0) return UniqueTwin{fd, std::move(twin)};
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

Status write_synced(const fs::path& path, std::string_view data, bool secret) {
  const mode_t mode = secret ? 0600 : 0644;
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
  if (f.fd < 0) return fail(os_error_text(errno));
  // An existing file keeps its old mode through O_CREAT; a secret must not.
  if (secret && ::fchmod(f.fd, 0600) != 0) return fail(os_error_text(errno));
  return write_all_synced(f, data);
}

Status replace_file(const fs::path& from, const fs::path& to) {
  if (Status s = do_rename(from, to); !s) return s;
  sync_folder(to.parent_path());
  return ok();
}

Status write_atomic(const fs::path& path, std::string_view data, const WriteOptions& options) {
  if (options.create_dirs) {
    if (Status s = create_dirs(path.parent_path(), options.secret); !s) {
      return fail("Failed to create directory: ", s.error());
    }
  }
  fs::path tmp;
  Status written;
  if (options.unique_twin) {
    auto twin = create_unique_twin(path, options.secret ? 0600 : 0644);
    if (!twin) return fail("Failed to write temp file: ", twin.error());
    tmp = std::move(twin->path);
    Fd f{twin->fd};
    written = write_all_synced(f, data);
  } else {
    tmp = temp_twin(path);
    written = write_synced(tmp, data, options.secret);
  }
  if (written) {
    if (Status s = replace_file(tmp, path); !s) written = fail("Failed to rename temp file: ", s.error());
  } else {
    written = fail("Failed to write temp file: ", written.error());
  }
  // Our own folders keep a failed twin (the next write replaces it); a twin
  // beside a file the user chose goes.
  if (!written && options.unique_twin) ::unlink(tmp.c_str());
  return written;
}

Result<std::string> read_file(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail("Failed to read " + path.string() + ": ", os_error_text(errno));
  // One read into a buffer sized from the file's length; a file that grows
  // meanwhile (or reports no length, as /proc files do) is read on in steps.
  struct stat st {};
  const std::size_t expected = ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  std::string out(expected + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(f.fd, out.data() + size, out.size() - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Failed to read " + path.string() + ": ", os_error_text(errno));
    }
    size += static_cast<std::size_t>(n);
  }
  out.resize(size);
  return out;
}

ScopedRenameHook::ScopedRenameHook(RenameHook hook) {
  std::lock_guard lock(hook_mutex());
  previous_ = std::exchange(hook_slot(), std::move(hook));
}

ScopedRenameHook::~ScopedRenameHook() {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(previous_);
}

}  // namespace dikto::files
