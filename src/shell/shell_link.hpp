#pragma once
// A reader of Windows shortcut files (.lnk, the shell link binary format):
// the path a link points to, from its link-information structure, and its
// name string (the description). Everything else in the file is stepped over
// without being interpreted.
//
// Strings that a link stores in the system code page are read as Windows-1252;
// UTF-16 strings (the Unicode flag, or the Unicode members of a long
// link-information header) are preferred where the link has both.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"

namespace dikto::shell {

struct ShellLink {
  // The local base path followed by the common path suffix, or for a link to
  // a network share its share name, "\" and the suffix. None when the link
  // has no link information (only an item-id list) or asks that it be ignored.
  std::optional<std::string> target;
  // The name string, untouched; none when the link has none.
  std::optional<std::string> name;
  friend bool operator==(const ShellLink&, const ShellLink&) = default;
};

// The largest file the reader takes; shortcut files are a few kilobytes.
inline constexpr std::size_t kMaxShellLinkBytes = 1 << 20;

// Fails with "Not a shell link: " and the cause for a file whose header is
// not a shell link's or whose structures run past its end.
Result<ShellLink> parse_shell_link(std::span<const std::uint8_t> bytes);
// Reads the file first ("Failed to read the shell link: " and the cause).
Result<ShellLink> read_shell_link(const std::filesystem::path& file);

}  // namespace dikto::shell
