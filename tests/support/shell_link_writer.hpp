#pragma once
// Writes Windows shortcut files (.lnk) for tests: the header, an optional
// item-id list, the link information (a local base path with its common path
// suffix, or a network share with the suffix) and the name string. Strings are
// UTF-16 when `unicode` is set, else single-byte code-page text (the bytes of
// the given string as they are: write Windows-1252 bytes for non-ASCII).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace dikto::testing {

struct LinkFields {
  std::optional<std::string> local_base;  // "C:\\Program Files\\"
  std::optional<std::string> share;       // "\\\\server\\share"
  std::string suffix;                     // "Foo\\foo.exe"
  std::optional<std::string> name;        // the description
  bool unicode = true;
  // The link-information header of 0x24 bytes with the Unicode members
  // (UTF-16 copies of the local base path and the suffix).
  bool unicode_link_info = false;
  // An item-id list before the link information: its opaque items.
  std::vector<std::vector<std::uint8_t>> id_items;
  // Relative path and working folder after the name (the flags say so).
  std::optional<std::string> relative_path;
  std::optional<std::string> working_dir;
  std::uint32_t extra_flags = 0;
};

namespace link_detail {

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put32_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// UTF-8 to UTF-16LE units.
inline std::vector<std::uint8_t> utf16(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    int len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, len = 2;
    }
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put16(out, 0xD800 + (cp >> 10));
      put16(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put16(out, cp);
    }
  }
  return out;
}

inline void put_string_data(std::vector<std::uint8_t>& out, const std::string& s, bool unicode) {
  if (unicode) {
    const auto units = utf16(s);
    put16(out, static_cast<std::uint32_t>(units.size() / 2));
    out.insert(out.end(), units.begin(), units.end());
  } else {
    put16(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
}

}  // namespace link_detail

inline std::vector<std::uint8_t> shell_link_bytes(const LinkFields& fields) {
  using namespace link_detail;
  const bool has_info = fields.local_base || fields.share;
  std::uint32_t flags = fields.extra_flags;
  if (!fields.id_items.empty()) flags |= 0x1;
  if (has_info) flags |= 0x2;
  if (fields.name) flags |= 0x4;
  if (fields.relative_path) flags |= 0x8;
  if (fields.working_dir) flags |= 0x10;
  if (fields.unicode) flags |= 0x80;

  std::vector<std::uint8_t> out;
  put32(out, 0x4C);
  const std::uint8_t clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  out.insert(out.end(), clsid, clsid + 16);
  put32(out, flags);
  put32(out, 0x20);                            // FILE_ATTRIBUTE_ARCHIVE
  for (int i = 0; i < 6; ++i) put32(out, 0);   // three file times
  put32(out, 0);                               // file size
  put32(out, 0);                               // icon index
  put32(out, 1);                               // SW_SHOWNORMAL
  put16(out, 0);                               // hot key
  put16(out, 0);                               // reserved
  put32(out, 0);
  put32(out, 0);

  if (!fields.id_items.empty()) {
    std::vector<std::uint8_t> list;
    for (const auto& item : fields.id_items) {
      put16(list, static_cast<std::uint32_t>(item.size() + 2));
      list.insert(list.end(), item.begin(), item.end());
    }
    put16(list, 0);  // the terminal id
    put16(out, static_cast<std::uint32_t>(list.size()));
    out.insert(out.end(), list.begin(), list.end());
  }

  if (has_info) {
    const std::uint32_t header = fields.unicode_link_info ? 0x24 : 0x1C;
    std::vector<std::uint8_t> info(header, 0);
    std::uint32_t info_flags = 0;
    if (fields.local_base) {
      info_flags |= 0x1;
      put32_at(info, 0x0C, static_cast<std::uint32_t>(info.size()));  // volume id
      put32(info, 0x11);
      put32(info, 3);  // a fixed drive
      put32(info, 0x307A8A81);
      put32(info, 0x10);
      info.push_back(0);  // empty label
      put32_at(info, 0x10, static_cast<std::uint32_t>(info.size()));
      info.insert(info.end(), fields.local_base->begin(), fields.local_base->end());
      info.push_back(0);
    }
    if (fields.share) {
      info_flags |= 0x2;
      put32_at(info, 0x14, static_cast<std::uint32_t>(info.size()));
      std::vector<std::uint8_t> net;
      put32(net, 0);  // size, below
      put32(net, 0x2);
      put32(net, 0x14);
      put32(net, 0);
      put32(net, 0x00020000);
      net.insert(net.end(), fields.share->begin(), fields.share->end());
      net.push_back(0);
      put32_at(net, 0, static_cast<std::uint32_t>(net.size()));
      info.insert(info.end(), net.begin(), net.end());
    }
    put32_at(info, 0x18, static_cast<std::uint32_t>(info.size()));
    info.insert(info.end(), fields.suffix.begin(), fields.suffix.end());
    info.push_back(0);
    if (fields.unicode_link_info) {
      if (fields.local_base) {
        put32_at(info, 0x1C, static_cast<std::uint32_t>(info.size()));
        const auto wide = utf16(*fields.local_base);
        info.insert(info.end(), wide.begin(), wide.end());
        put16(info, 0);
      }
      put32_at(info, 0x20, static_cast<std::uint32_t>(info.size()));
      const auto wide = utf16(fields.suffix);
      info.insert(info.end(), wide.begin(), wide.end());
      put16(info, 0);
    }
    put32_at(info, 0, static_cast<std::uint32_t>(info.size()));
    put32_at(info, 4, header);
    put32_at(info, 8, info_flags);
    out.insert(out.end(), info.begin(), info.end());
  }

  if (fields.name) put_string_data(out, *fields.name, fields.unicode);
  if (fields.relative_path) put_string_data(out, *fields.relative_path, fields.unicode);
  if (fields.working_dir) put_string_data(out, *fields.working_dir, fields.unicode);
  put32(out, 0);  // the terminal extra-data block
  return out;
}

inline void write_shell_link(const std::filesystem::path& file, const LinkFields& fields) {
  std::filesystem::create_directories(file.parent_path());
  const auto bytes = shell_link_bytes(fields);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dikto::testing
