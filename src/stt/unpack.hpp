#pragma once
// Unpacking downloaded archives (tar with bzip2 or gzip, zip with deflate or
// zstd members) into a folder, and copying unpacked trees.
//
// Archives are outside input. Every entry lands below the destination or
// nowhere: an absolute name, a drive prefix or a ".." component, a link whose
// target leaves the destination, a device, FIFO or socket is skipped with
// nothing written, and nothing is ever written through a link (a path whose
// folders hold a link is skipped too). Tar entries keep their permission bits
// without setuid, setgid and sticky, and their modification times; zip
// entries are plain files and folders (a zip name's backslashes separate
// folders, as on Windows).

#include <filesystem>
#include <optional>

#include "core/result.hpp"

namespace dikto::stt::sidecars {

// The archive stays. Errors: the archive reader's or the file system's text.
Status extract_tar_bz2(const std::filesystem::path& archive, const std::filesystem::path& dest);
Status extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);
Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);

// A file that the copies below leave out, so that the caller can place it
// last: they note where it came from instead.
struct HeldBack {
  std::filesystem::path target;
  std::optional<std::filesystem::path> source;
};

// Copies the tree of `src` into `dst` (created with its parents), merging
// into what is there: files of the same name are replaced (a link in their
// place is removed first, never written through), other files stay. A link
// in `src` is copied as the file it names.
Status copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst,
                          HeldBack* held = nullptr);
// One file, the same way.
Status copy_file_replacing(const std::filesystem::path& src, const std::filesystem::path& target,
                           HeldBack* held = nullptr);

}  // namespace dikto::stt::sidecars
