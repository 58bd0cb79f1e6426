/*
 * Unpacks tar (bzip2 or gzip) and zip archives into a destination folder through libarchive, and
 * copies unpacked trees over existing ones. extract opens the reader and the destination once,
 * then hands each header to Unpacker::entry. entry splits the name with safe_components and walks
 * the folders with open_dirs, relative to the destination's descriptor and never through a link.
 * Files and links are then made with the *at calls in the opened parent, after clear_place removes
 * any non-folder in the way. The first failing entry ends the unpack, and entries already written
 * stay on disk.
 */
#include "stt/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace dikto::stt::sidecars {
namespace {

namespace fs = std::filesystem;

enum class Format { TarBz2, TarGz, Zip };

// Callers pass errno right after the failing call, before anything else can change it.
std::string errno_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// Owns one descriptor, closed on destruction, with -1 for none; the user-declared move constructor
// leaves it movable but not copyable.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to `other`, which closes it when it is destroyed.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// libarchive may have no message for a failure, so this falls back to a fixed text.
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "archive error";
}

// The components of an entry name below the destination; none for a name
// that would leave it (a root, a drive prefix, a ".." component).
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  // Empty and "." components are skipped, so "a//./b/" gives {"a", "b"} and "./" gives an empty
  // list, which callers treat as nothing to do.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    // find gives npos when no slash is left, so the clamp makes the last component the rest of the
    // name, and remove_prefix never passes the end.
    const std::size_t slash = std::min(name.find('/'), name.size());
    const std::string_view part = name.substr(0, slash);
    name.remove_prefix(std::min(slash + 1, name.size()));
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    // A letter and a colon, like "C:" or "c:x", is refused only as the first kept component;
    // "a/C:" is accepted.
    const bool drive = part.size() >= 2 && part[1] == ':' &&
                       ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    if (parts.empty() && drive) return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

// A folder opened below the destination; `skip` when a link (or nothing, when
// not creating) stands in the way.
struct OpenedDir {
  Fd fd;
  bool skip = false;
};

// Opens the folders `parts[0, count)` below `root`, creating the missing ones
// when `create`, without following any link.
Result<OpenedDir> open_dirs(int root, const std::vector<std::string>& parts, std::size_t count, bool create) {
  // Works on a duplicate so that the caller's root descriptor stays open when `current` is
  // replaced or destroyed.
  Fd current(::dup(root));
  if (current.get() < 0) return fail(errno_message(errno));
  for (std::size_t i = 0; i < count; ++i) {
    struct stat st {};
    // A missing component is created, or ends the walk with skip when not creating. A link ends it
    // with skip. Anything else must open as a folder.
    if (::fstatat(current.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(errno_message(errno));
      if (!create) return OpenedDir{{}, true};
      // EEXIST is tolerated when the folder appears between the check and mkdirat; the open below
      // then decides.
      if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return fail(errno_message(errno));
    } else if (S_ISLNK(st.st_mode)) {
      return OpenedDir{{}, true};
    }
    // O_NOFOLLOW and O_DIRECTORY make the open fail rather than pass through a link or a plain
    // file, so a plain file in the way aborts with its error.
    Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(errno_message(errno));
    current = std::move(next);
  }
  // With count 0 this returns the duplicate of root, used for entries directly in the destination.
  return OpenedDir{std::move(current), false};
}

// Clears the place of a new file or link: removes what is there unless it is
// a folder.
Status clear_place(int dir, const std::string& name) {
  struct stat st {};
  // Nothing there, or any stat failure, counts as a free place.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ok();
  // Because an entry's failure ends extraction, a folder where a file or link should go stops the
  // whole unpack.
  if (S_ISDIR(st.st_mode)) return fail(name + ": " + errno_message(EISDIR));
  if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(errno_message(errno));
  return ok();
}

Status write_data(archive* a, int fd) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    // Each block comes with its offset, so pwrite places it there and the gaps of a sparse entry
    // stay holes. ARCHIVE_WARN is accepted like success.
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return ok();
    if (r < ARCHIVE_WARN) return fail(archive_error(a));
    const char* data = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
      // Interrupted writes are retried, and short writes advance data, size and offset together
      // until the block is done.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_message(errno));
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += n;
    }
  }
}

// A relative link target that only descends (no ".." at all, so that no
// chain of links climbs out either).
bool link_target_stays(std::string_view target) {
  // Example: "lib/libx.so.1" stays, while "../x", "a/../b", "/usr" and "." do not.
  if (target.empty() || target.front() == '/') return false;
  const auto parts = safe_components(target);
  return parts.has_value() && !parts->empty();
}

// Borrows the reader and the root descriptor, which extract keeps alive for the whole loop.
class Unpacker {
 public:
  Unpacker(archive* a, int root, Format format) : a_(a), root_(root), format_(format) {}

  Status entry(archive_entry* e) {
    const char* raw = archive_entry_pathname(e);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(e);
    // An entry without any pathname is skipped without error.
    if (raw == nullptr) return ok();
    std::string name(raw);
    const bool zip = format_ == Format::Zip;
    bool is_dir = archive_entry_filetype(e) == AE_IFDIR;
    // Zip folders end in a slash or backslash, and backslashes are turned into slashes before
    // splitting, so "bin\x.exe" gives {"bin", "x.exe"}.
    if (zip) {
      is_dir = is_dir || name.ends_with('/') || name.ends_with('\\');
      for (char& c : name) {
        if (c == '\\') c = '/';
      }
    }
    auto parts = safe_components(name);
    // A rejected name, or one that reduces to nothing such as "./", is skipped rather than
    // failing.
    if (!parts || parts->empty()) return ok();

    if (is_dir) {
      auto dir = open_dirs(root_, *parts, parts->size(), true);
      if (!dir) return fail(std::move(dir.error()));
      return ok();
    }
    // Only the parent folders are walked here; the leaf is made in the opened parent.
    auto parent = open_dirs(root_, *parts, parts->size() - 1, true);
    if (!parent) return fail(std::move(parent.error()));
    if (parent->skip) return ok();
    const std::string& leaf = parts->back();
    const int dir = parent->fd.get();

    // Every non-folder zip entry becomes a plain file whatever its header's type, and link data is
    // read only from tar entries.
    if (zip) return file(dir, leaf, nullptr);
    if (const char* target = archive_entry_hardlink(e)) return hardlink(dir, leaf, target);
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        return file(dir, leaf, e);
      case AE_IFLNK:
        return symlink(dir, leaf, archive_entry_symlink(e));
      default:
        return ok();  // devices, FIFOs, sockets
    }
  }

 private:
  // Tar files keep their permission bits (without setuid, setgid, sticky) and
  // modification time; zip files get the usual 0644.
  Status file(int dir, const std::string& name, archive_entry* tar) {
    // clear_place frees the name first, so O_EXCL guarantees a fresh file and O_NOFOLLOW refuses a
    // link that appeared since; the 0644 is reduced by the umask.
    if (auto cleared = clear_place(dir, name); !cleared) return cleared;
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(errno_message(errno));
    if (auto written = write_data(a_, fd.get()); !written) return written;
    if (tar == nullptr) return ok();
    // Setting the declared length keeps a trailing hole of a sparse entry, which write_data never
    // writes.
    if (archive_entry_size_is_set(tar) && ::ftruncate(fd.get(), archive_entry_size(tar)) != 0) {
      return fail(errno_message(errno));
    }
    // Unlike the open mode, fchmod ignores the umask.
    if (::fchmod(fd.get(), archive_entry_perm(tar) & 0777) != 0) return fail(errno_message(errno));
    if (archive_entry_mtime_is_set(tar)) {
      // UTIME_OMIT leaves the access time as it is, and a failure here is ignored.
      const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(tar), archive_entry_mtime_nsec(tar)}};
      (void)::futimens(fd.get(), times);
    }
    return ok();
  }

  Status symlink(int dir, const std::string& name, const char* target) {
    // A missing target, or one that could leave the folder, skips the entry without error.
    if (target == nullptr || !link_target_stays(target)) return ok();
    if (auto cleared = clear_place(dir, name); !cleared) return cleared;
    if (::symlinkat(target, dir, name.c_str()) != 0) return fail(errno_message(errno));
    return ok();
  }

  // Only to a plain file already unpacked.
  Status hardlink(int dir, const std::string& name, const char* target) {
    // The target is checked like an entry name and resolved from the destination root, not from
    // the link's folder. Missing folders are not created, and a missing or linked folder skips the
    // entry.
    const auto parts = safe_components(target);
    if (!parts || parts->empty()) return ok();
    auto source = open_dirs(root_, *parts, parts->size() - 1, false);
    if (!source) return fail(std::move(source.error()));
    if (source->skip) return ok();
    struct stat st {};
    // A link, folder or missing file as source skips the entry, and linkat with flags 0 does not
    // follow a link.
    if (::fstatat(source->fd.get(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      return ok();
    }
    if (auto cleared = clear_place(dir, name); !cleared) return cleared;
    if (::linkat(source->fd.get(), parts->back().c_str(), dir, name.c_str(), 0) != 0) {
      return fail(errno_message(errno));
    }
    return ok();
  }

  archive* a_;
  int root_;
  Format format_;
};

// Only the reader formats and filters of the requested kind are enabled, so an archive of another
// kind fails with the reader's error.
Status extract(const fs::path& path, const fs::path& dest, Format format) {
  ArchivePtr a(archive_read_new());
  if (!a) return fail("Could not start the archive reader");
  if (format == Format::Zip) {
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_format_tar(a.get());
    if (format == Format::TarBz2) {
      archive_read_support_filter_bzip2(a.get());
    } else {
      archive_read_support_filter_gzip(a.get());
    }
  }
  if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) return fail(archive_error(a.get()));
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(ec.message());
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(errno_message(errno));

  Unpacker unpacker(a.get(), root.get(), format);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return ok();
    // Header warnings are accepted; an error ends the unpack.
    if (r < ARCHIVE_WARN) return fail(archive_error(a.get()));
    if (auto done = unpacker.entry(entry); !done) return done;
  }
}

}  // namespace

Status extract_tar_bz2(const fs::path& archive, const fs::path& dest) { return extract(archive, dest, Format::TarBz2); }
Status extract_tar_gz(const fs::path& archive, const fs::path& dest) { return extract(archive, dest, Format::TarGz); }
Status extract_zip(const fs::path& archive, const fs::path& dest) { return extract(archive, dest, Format::Zip); }

Status copy_file_replacing(const fs::path& src, const fs::path& target, HeldBack* held) {
  // Paths are compared after lexical normalisation only, so "a/./b" matches "a/b" but a path
  // through a link does not. A match records its source, replacing any earlier one, and writes
  // nothing.
  if (held != nullptr && target.lexically_normal() == held->target.lexically_normal()) {
    held->source = src;
    return ok();
  }
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // The source is opened following links, so a link is copied as the file it names, with that
  // file's mode.
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return fail(errno_message(errno));
  // Unlinking first rather than truncating replaces a link in its place instead of writing through
  // it, and detaches any hard link to the old file.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return fail(errno_message(errno));
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (out.get() < 0) return fail(errno_message(errno));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_message(errno));
    if (n == 0) break;
    // Partial writes loop until the chunk is written, and EINTR on read or write retries the call.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno_message(errno));
      done += w;
    }
  }
  // The mode as the source has it, whatever the process's file mask.
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return fail(errno_message(errno));
  return ok();
}

Status copy_dir_recursive(const fs::path& src, const fs::path& dst, HeldBack* held) {
  std::error_code ec;
  // A link at `dst` is removed so that the folder is made in its place rather than filling the
  // folder it points at.
  if (fs::is_symlink(fs::symlink_status(dst, ec))) fs::remove(dst, ec);
  fs::create_directories(dst, ec);
  if (ec) return fail(ec.message());
  fs::directory_iterator it(src, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path target = dst / it->path().filename();
    // is_directory follows links, so the is_symlink test keeps a link to a folder out of the
    // recursion and sends it to copy_file_replacing.
    const bool folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (ec) return fail(ec.message());
    Status copied = folder ? copy_dir_recursive(it->path(), target, held) : copy_file_replacing(it->path(), target, held);
    if (!copied) return copied;
  }
  // The last increment may have failed and ended the loop.
  if (ec) return fail(ec.message());
  return ok();
}

}  // namespace dikto::stt::sidecars
