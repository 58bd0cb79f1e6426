/*
 * Reads the bytes of a shell link. parse_shell_link checks the header's size field and class id,
 * reads the link flags at offset 0x14, then walks the optional sections in file order: the item-id
 * list (skipped using its 16-bit size), the link information (turned into a target by
 * link_info_target), then the name string. Bytes gives little-endian reads over the span; the
 * reads do not check bounds, so the code checks ranges with has() or against structure sizes
 * before reading. Strings are turned into UTF-8 by from_cp1252 or from_utf16. read_shell_link
 * limits the file size before handing the bytes to the parser.
 */
#include "shell/shell_link.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace dikto::shell {
namespace {

// The size of the header, which is also the value its first field must hold.
constexpr std::uint32_t kHeaderSize = 0x4C;
// 00021401-0000-0000-C000-000000000046 as it lies in the file.
constexpr std::array<std::uint8_t, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Link flags.
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kIsUnicode = 0x80;
// When set, the link information is still checked and stepped over; only its target is dropped.
constexpr std::uint32_t kForceNoLinkInfo = 0x100;

// Link-information flags.
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;

// Windows-1252 for 0x80..0x9F; the five bytes it leaves undefined keep
// their C1 code points, as the system's own conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Every parse failure carries the same prefix, so callers can tell a bad file from a read error.
std::unexpected<std::string> broken(std::string_view cause) { return fail("Not a shell link: ", cause); }

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t size() const { return data_.size(); }
  // Written as count <= size - at so the sum cannot overflow; with at == size, only a count of 0
  // passes.
  bool has(std::size_t at, std::size_t count) const { return at <= data_.size() && count <= data_.size() - at; }
  std::uint8_t byte(std::size_t at) const { return data_[at]; }
  // Little-endian: bytes 0x4C, 0x00 give 0x004C.
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8); }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(data_[at]) | static_cast<std::uint32_t>(data_[at + 1]) << 8 |
           static_cast<std::uint32_t>(data_[at + 2]) << 16 | static_cast<std::uint32_t>(data_[at + 3]) << 24;
  }
  std::span<const std::uint8_t> span(std::size_t at, std::size_t count) const { return data_.subspan(at, count); }

 private:
  std::span<const std::uint8_t> data_;
};

std::string from_cp1252(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    // Bytes below 0x80 and from 0xA0 upward keep their own code point; 0x80 becomes
    // kCp1252High[0], which is U+20AC.
    const char32_t c = b < 0x80 ? b : b < 0xA0 ? kCp1252High[b - 0x80] : b;
    text::append_utf8(out, c);
  }
  return out;
}

// UTF-16LE units; an unpaired surrogate becomes U+FFFD.
std::string from_utf16(std::span<const std::uint8_t> bytes) {
  std::string out;
  // An odd trailing byte is not a whole unit and is dropped.
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // Example: D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

// A NUL-terminated string at `at` inside [at, end): code-page bytes, or
// UTF-16 units when `wide`.
std::optional<std::string> terminated(const Bytes& b, std::size_t at, std::size_t end, bool wide) {
  if (wide) {
    // The wide scan steps in two-byte units from at and needs both bytes before end; with no
    // terminator, the result is none.
    for (std::size_t i = at; i + 2 <= end; i += 2) {
      if (b.u16(i) == 0) return from_utf16(b.span(at, i - at));
    }
  } else {
    for (std::size_t i = at; i < end; ++i) {
      if (b.byte(i) == 0) return from_cp1252(b.span(at, i - at));
    }
  }
  return std::nullopt;
}

// The path in a LinkInfo structure of `size` bytes at `at`; none when it
// names neither a local path nor a network share.
Result<std::optional<std::string>> link_info_target(const Bytes& b, std::size_t at, std::size_t size) {
  // 0x1C bytes is the smallest header, which holds the flags and the four offset fields read
  // below.
  if (size < 0x1C) return broken("link information too short");
  const std::size_t end = at + size;
  const std::uint32_t header = b.u32(at + 4);
  // The header must fit inside the structure; string offsets are then required to lie past it.
  if (header < 0x1C || header > size) return broken("link information header out of range");
  // Only a header of at least 0x24 bytes has the Unicode offset fields at 0x1C and 0x20.
  const bool long_header = header >= 0x24;
  const std::uint32_t flags = b.u32(at + 8);
  // An offset inside the structure, past its header, or nothing when 0.
  const auto string_at = [&](std::uint32_t offset, bool wide) -> Result<std::optional<std::string>> {
    if (offset == 0) return std::optional<std::string>();
    // An offset equal to size would start past the last byte, so it is refused.
    if (offset < header || offset >= size) return broken("link information string out of range");
    auto s = terminated(b, at + offset, end, wide);
    if (!s) return broken("link information string without its end");
    return s;
  };
  const auto preferred = [&](std::size_t ansi_field, std::size_t unicode_field) -> Result<std::optional<std::string>> {
    // A non-zero Unicode offset wins; otherwise the code-page offset is used, and 0 there means no
    // string.
    if (long_header && b.u32(at + unicode_field) != 0) return string_at(b.u32(at + unicode_field), true);
    return string_at(b.u32(at + ansi_field), false);
  };
  // The suffix is read first because both the local and the network form append it; a missing
  // suffix counts as "".
  auto suffix = preferred(0x18, 0x20);
  if (!suffix) return std::unexpected(suffix.error());
  const std::string tail = suffix->value_or("");

  if (flags & kVolumeIdAndLocalBasePath) {
    auto base = preferred(0x10, 0x1C);
    if (!base) return std::unexpected(base.error());
    // When the local flag is set but the base offset is 0, the code falls through to the network
    // form.
    if (*base) return std::optional<std::string>(**base + tail);
  }
  if (flags & kCommonNetworkRelativeLinkAndPathSuffix) {
    const std::uint32_t offset = b.u32(at + 0x14);
    // The offset may be at most size - 0x14, so the network structure's fixed part lies inside the
    // link information.
    if (offset < header || offset > size - 0x14) return broken("network link out of range");
    const std::size_t net = at + offset;
    const std::uint32_t net_size = b.u32(net);
    if (net_size < 0x14 || net_size > end - net) return broken("network link size out of range");
    const std::uint32_t name_offset = b.u32(net + 8);
    // The Unicode name is used only if the name offset leaves room for the field at 0x14, the
    // structure reaches 0x1C, and that field is non-zero.
    const bool wide = name_offset > 0x14 && net_size >= 0x1C && b.u32(net + 0x14) != 0;
    const std::uint32_t chosen = wide ? b.u32(net + 0x14) : name_offset;
    if (chosen < 0x14 || chosen >= net_size) return broken("network share name out of range");
    auto share = terminated(b, net + chosen, net + net_size, wide);
    if (!share) return broken("network share name without its end");
    // Example: share "\\s\d" and suffix "a.txt" give "\\s\d\a.txt"; a share that already ends in
    // "\" or an empty suffix gets no extra separator.
    if (tail.empty() || share->ends_with('\\')) return std::optional<std::string>(*share + tail);
    return std::optional<std::string>(*share + "\\" + tail);
  }
  // Neither form gave a path, so the link has no target.
  return std::optional<std::string>();
}

}  // namespace

Result<ShellLink> parse_shell_link(std::span<const std::uint8_t> data) {
  const Bytes b(data);
  if (!b.has(0, kHeaderSize) || b.u32(0) != kHeaderSize) return broken("no shell link header");
  // The earlier has(0, 0x4C) check makes these 16 bytes readable.
  if (std::memcmp(data.data() + 4, kLinkClsid.data(), kLinkClsid.size()) != 0) return broken("wrong class id");
  const std::uint32_t flags = b.u32(0x14);
  std::size_t at = kHeaderSize;

  if (flags & kHasLinkTargetIdList) {
    if (!b.has(at, 2)) return broken("item-id list cut short");
    // The 16-bit size counts the list's bytes after the size field itself.
    const std::size_t size = b.u16(at);
    if (!b.has(at + 2, size)) return broken("item-id list cut short");
    at += 2 + size;
  }

  ShellLink link;
  if (flags & kHasLinkInfo) {
    if (!b.has(at, 0x1C)) return broken("link information cut short");
    const std::size_t size = b.u32(at);
    // The structure's own size field must fit in the data; link_info_target relies on [at, at +
    // size) being readable.
    if (!b.has(at, size)) return broken("link information cut short");
    auto target = link_info_target(b, at, size);
    if (!target) return std::unexpected(target.error());
    if (!(flags & kForceNoLinkInfo)) link.target = std::move(*target);
    // The next section starts right after the link information, whether or not its target was
    // kept.
    at += size;
  }

  if (flags & kHasName) {
    const bool wide = flags & kIsUnicode;
    if (!b.has(at, 2)) return broken("name string cut short");
    const std::size_t count = b.u16(at);
    // The count is in characters, so a Unicode name takes two bytes per character: a count of 5
    // reads 10 bytes.
    const std::size_t bytes = count * (wide ? 2 : 1);
    if (!b.has(at + 2, bytes)) return broken("name string cut short");
    link.name = wide ? from_utf16(b.span(at + 2, bytes)) : from_cp1252(b.span(at + 2, bytes));
  }
  return link;
}

Result<ShellLink> read_shell_link(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return fail("Failed to read the shell link: ", ec.message());
  // The size is checked before the buffer is allocated, so a huge file is refused without being
  // read.
  if (size > kMaxShellLinkBytes) return fail("Failed to read the shell link: too large");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  // A short read fails, so the parser never sees a buffer with bytes left unfilled.
  if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
    return fail("Failed to read the shell link: cannot read the file");
  }
  return parse_shell_link(data);
}

}  // namespace dikto::shell
