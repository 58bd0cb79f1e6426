/*
 * Reads two things straight from a Windows PE file on disk: its version strings and an icon as
 * RGBA pixels. PeFile checks the DOS, PE and optional headers, keeps the section table to turn
 * RVAs into file offsets, and walks the three-level resource directory (type, id, language) to a
 * data entry. read_version_strings parses the VS_VERSION_INFO tree through version_block and
 * children and picks the string table named by the first matching translation. read_icon picks the
 * group entry closest to the wanted size, decodes it as PNG or DIB, and scales it to a square.
 */
#include "delivery/pe_resources.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <span>

#include <fmt/format.h>

#include "core/text.hpp"

namespace dikto::delivery::pe {
namespace {

using Bytes = std::vector<std::uint8_t>;

// These are resource type ids from the PE format. kMaxResource caps any single resource read at 64
// MiB.
constexpr std::uint32_t RT_ICON = 3;
constexpr std::uint32_t RT_GROUP_ICON = 14;
constexpr std::uint32_t RT_VERSION = 16;
constexpr std::uint64_t kMaxResource = 64ull << 20;

// Both helpers read little-endian values with no bounds check, so callers must already know that
// at plus the width is within b.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// UTF-16LE units to UTF-8, up to the first NUL; lone surrogates become U+FFFD.
std::string utf16_to_utf8(std::span<const std::uint8_t> b, std::size_t at, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = u16(b, at + 2 * i);
    if (c == 0) break;
    // A high surrogate followed by a low one combines into one code point; D83D DE00 gives
    // 0x1F600. When no low surrogate follows, U+FFFD is produced and the next unit is decoded on
    // its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const char32_t low = u16(b, at + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    text::append_utf8(out, c);
  }
  return out;
}

class PeFile {
 public:
  static Result<PeFile> open(const std::filesystem::path& path) {
    PeFile pe;
    pe.in_.open(path, std::ios::binary);
    if (!pe.in_) return fail("Cannot open the file");
    pe.in_.seekg(0, std::ios::end);
    pe.size_ = static_cast<std::uint64_t>(pe.in_.tellg());
    auto dos = pe.read(0, 64);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return fail("Not a Windows executable");
    // The PE header offset is stored at 0x3C. The 24 bytes read there are the "PE" signature and
    // the COFF header, which holds the section count at 6 and the optional header size at 20.
    const std::uint32_t nt = u32(*dos, 0x3C);
    auto head = pe.read(nt, 24);
    if (!head || std::memcmp(head->data(), "PE\0\0", 4) != 0) return fail("Not a Windows executable");
    const std::uint16_t sections = u16(*head, 6);
    const std::uint16_t optional_size = u16(*head, 20);
    auto optional = pe.read(nt + 24, optional_size);
    if (!optional || optional_size < 2) return fail("Damaged executable header");
    const std::uint16_t magic = u16(*optional, 0);
    // Data directories start at 112 in a PE32+ header (0x20B) and at 96 in a PE32 header (0x10B).
    // The directory count sits in the four bytes just before them.
    const std::size_t dirs_at = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
    if (dirs_at == 0) return fail("Unknown executable header");
    const std::size_t count_at = dirs_at - 4;
    if (optional->size() < dirs_at) return fail("Damaged executable header");
    const std::uint32_t dir_count = u32(*optional, count_at);
    // The resource directory is the third 8-byte entry (RVA, size). When it is absent, both fields
    // stay 0 and has_resources reports false.
    if (dir_count > 2 && optional->size() >= dirs_at + 3 * 8) {
      pe.resource_rva_ = u32(*optional, dirs_at + 2 * 8);
      pe.resource_size_ = u32(*optional, dirs_at + 2 * 8 + 4);
    }
    // Section headers are 40 bytes each and follow the optional header.
    auto table = pe.read(nt + 24 + optional_size, static_cast<std::size_t>(sections) * 40);
    if (!table) return fail("Damaged section table");
    for (std::size_t i = 0; i < sections; ++i) {
      // Each section keeps its virtual address (12) and its raw size (16) and raw file offset
      // (20). Its span is the larger of its virtual size (8) and raw size, so an address is
      // matched even when only one of the two sizes covers it.
      pe.sections_.push_back({u32(*table, i * 40 + 12), std::max(u32(*table, i * 40 + 8), u32(*table, i * 40 + 16)),
                              u32(*table, i * 40 + 16), u32(*table, i * 40 + 20)});
    }
    return pe;
  }

  bool has_resources() const { return resource_rva_ != 0 && resource_size_ != 0; }

  // The data of the first resource of the type (and id, when given), in the
  // first language listed.
  Result<Bytes> resource(std::uint32_t type, std::optional<std::uint32_t> id) {
    if (!has_resources()) return fail("The file has no resources");
    auto in_type = entry(0, type);
    if (!in_type) return fail("No such resource");
    auto named = id ? entry(*in_type, *id) : first_entry(*in_type);
    if (!named) return fail("No such resource");
    auto language = first_entry(*named);
    if (!language) return fail("No such resource");
    // Directory targets are relative to the resource section, but the 16-byte data entry holds an
    // absolute RVA and a size, which are read as they stand.
    auto data_entry = read_rva(resource_rva_ + *language, 16);
    if (!data_entry) return fail("Damaged resource entry");
    const std::uint32_t rva = u32(*data_entry, 0);
    const std::uint32_t size = u32(*data_entry, 4);
    if (size > kMaxResource) return fail("Resource too large");
    return read_rva(rva, size);
  }

 private:
  struct Section {
    std::uint32_t va, span, raw_size, raw_offset;
  };

  // The check compares offset first and then length against the remaining size, so the sum is
  // never formed and cannot overflow. clear() resets flags left by earlier reads and by the seek
  // to the end in open.
  Result<Bytes> read(std::uint64_t offset, std::size_t length) {
    if (offset > size_ || length > size_ - offset) return fail("Out of the file");
    Bytes out(length);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length))) {
      return fail("Cannot read the file");
    }
    return out;
  }

  // The first section whose span contains rva is used. The requested bytes must also fit in its
  // raw data, so an address in the part that exists only in memory fails.
  Result<Bytes> read_rva(std::uint32_t rva, std::size_t length) {
    for (const Section& s : sections_) {
      if (rva < s.va || rva - s.va >= s.span) continue;
      const std::uint64_t within = rva - s.va;
      if (within + length > s.raw_size) return fail("Out of the section");
      return read(static_cast<std::uint64_t>(s.raw_offset) + within, length);
    }
    return fail("Address outside every section");
  }

  // Entries of a resource directory at `dir` (relative to the resource
  // section): (id or name offset with its high bit, target).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries(std::uint32_t dir) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    auto head = read_rva(resource_rva_ + dir, 16);
    if (!head) return out;
    const std::size_t count = static_cast<std::size_t>(u16(*head, 12)) + u16(*head, 14);
    auto list = read_rva(resource_rva_ + dir + 16, std::min<std::size_t>(count, 4096) * 8);
    if (!list) return out;
    for (std::size_t i = 0; i < list->size() / 8; ++i) out.emplace_back(u32(*list, i * 8), u32(*list, i * 8 + 4));
    return out;
  }
  // The subdirectory (or data entry) of the entry with this id.
  std::optional<std::uint32_t> entry(std::uint32_t dir, std::uint32_t id) {
    // The high bit of target marks a subdirectory; masking it leaves the offset whatever the
    // level.
    for (auto [name, target] : entries(dir))
      if (name == id) return target & 0x7FFFFFFF;
    return std::nullopt;
  }
  // At the language level this yields the first listed language, whatever it is.
  std::optional<std::uint32_t> first_entry(std::uint32_t dir) {
    auto all = entries(dir);
    if (all.empty()) return std::nullopt;
    return all.front().second & 0x7FFFFFFF;
  }

  std::ifstream in_;
  std::uint64_t size_ = 0;
  std::uint32_t resource_rva_ = 0;
  std::uint32_t resource_size_ = 0;
  std::vector<Section> sections_;
};

// One node of a version resource: its key, value and children.
struct VersionBlock {
  std::string key;
  // Offsets are byte positions in the whole resource; end is one past the block, and children_at
  // is where its child blocks begin.
  std::size_t value_at = 0;
  std::size_t value_length = 0;  // bytes
  std::uint16_t type = 0;
  std::size_t children_at = 0;
  std::size_t end = 0;
};

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// Layout: total length, value length and type as u16, then a NUL-terminated UTF-16 key from at+6.
// For a key "A" at 0, the NUL is at 8, so the value starts at align4(10) = 12. A type of 1 counts
// the value in 16-bit words, hence the doubling; other types count bytes. The value and children
// are clamped inside the block.
std::optional<VersionBlock> version_block(const Bytes& b, std::size_t at, std::size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  VersionBlock block;
  const std::size_t length = u16(b, at);
  if (length < 6 || at + length > limit) return std::nullopt;
  block.end = at + length;
  block.type = u16(b, at + 4);
  std::size_t key_end = at + 6;
  while (key_end + 1 < block.end && u16(b, key_end) != 0) key_end += 2;
  block.key = utf16_to_utf8(b, at + 6, (key_end - at - 6) / 2);
  block.value_at = align4(key_end + 2);
  const std::size_t value_words = u16(b, at + 2);
  block.value_length = block.type == 1 ? value_words * 2 : value_words;
  if (block.value_at > block.end) block.value_at = block.end;
  block.value_length = std::min(block.value_length, block.end - block.value_at);
  block.children_at = std::min(align4(block.value_at + block.value_length), block.end);
  return block;
}

std::vector<VersionBlock> children(const Bytes& b, const VersionBlock& parent) {
  std::vector<VersionBlock> out;
  // Each child starts at the 4-aligned end of the previous one. Listing stops at the first
  // malformed child, keeping those already read.
  for (std::size_t at = parent.children_at; at < parent.end;) {
    auto child = version_block(b, at, parent.end);
    if (!child) break;
    at = align4(child->end);
    out.push_back(std::move(*child));
  }
  return out;
}

// Only A to Z are changed, which is enough for the hex table keys compared below.
std::string lower_ascii(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return s;
}

}  // namespace

Result<std::map<std::string, std::string>> read_version_strings(const std::filesystem::path& file) {
  auto pe = PeFile::open(file);
  if (!pe) return fail(pe.error());
  auto data = pe->resource(RT_VERSION, std::nullopt);
  if (!data) return fail(data.error());
  auto root = version_block(*data, 0, data->size());
  if (!root || root->key != "VS_VERSION_INFO") return fail("Damaged version resource");
  std::vector<std::string> translations;
  std::vector<VersionBlock> tables;
  for (const VersionBlock& info : children(*data, *root)) {
    if (info.key == "StringFileInfo") {
      for (VersionBlock& table : children(*data, info)) tables.push_back(std::move(table));
    } else if (info.key == "VarFileInfo") {
      for (const VersionBlock& var : children(*data, info)) {
        if (var.key != "Translation") continue;
        // Each 4-byte Translation value is a language and a code page. 0x0409 and 0x04B0 format to
        // "040904b0", which is then compared with the lowercased table key.
        for (std::size_t at = var.value_at; at + 4 <= var.value_at + var.value_length; at += 4) {
          translations.push_back(fmt::format("{:04x}{:04x}", u16(*data, at), u16(*data, at + 2)));
        }
      }
    }
  }
  if (tables.empty()) return fail("No string table");
  // The first string table is the default when no translation matches. Translations are tried in
  // their listed order.
  const VersionBlock* chosen = &tables.front();
  for (const std::string& wanted : translations) {
    auto it = std::find_if(tables.begin(), tables.end(),
                           [&](const VersionBlock& t) { return lower_ascii(t.key) == wanted; });
    if (it != tables.end()) {
      chosen = &*it;
      break;
    }
  }
  std::map<std::string, std::string> strings;
  for (const VersionBlock& s : children(*data, *chosen)) {
    // emplace keeps the first value of a repeated key. The value length is in bytes, so half of it
    // is the UTF-16 unit count, and the conversion stops at the first NUL.
    strings.emplace(s.key, utf16_to_utf8(*data, s.value_at, s.value_length / 2));
  }
  return strings;
}

// Nearest-neighbour scaling: each target pixel copies source pixel (x*sw/w, y*sh/h). Going from 32
// to 16 wide takes every second column. The 64-bit products keep large sizes from overflowing.
png::Rgba scale_image(const png::Rgba& image, std::uint32_t width, std::uint32_t height) {
  if (image.width == width && image.height == height) return image;
  png::Rgba out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t sy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * image.height / height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t sx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * image.width / width);
      std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * width + x) * 4],
                  &image.pixels[(static_cast<std::size_t>(sy) * image.width + sx) * 4], 4);
    }
  }
  return out;
}

// Data starting with the eight-byte signature in kPng goes to png::decode. Anything else is read
// as a DIB whose height counts both the colour rows and the mask rows, so the image is half that
// tall.
Result<png::Rgba> decode_icon_image(const Bytes& data) {
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() >= 8 && std::equal(kPng, kPng + 8, data.begin())) return png::decode(data);
  if (data.size() < 40) return fail("Damaged icon image");
  const std::uint32_t header = u32(data, 0);
  const auto width = static_cast<std::int32_t>(u32(data, 4));
  const auto height2 = static_cast<std::int32_t>(u32(data, 8));
  const std::uint16_t bits = u16(data, 14);
  const std::uint32_t compression = u32(data, 16);
  const std::uint32_t colours_used = u32(data, 32);
  if (width <= 0 || width > 1024 || height2 <= 0 || height2 > 2048 || header < 40 || header > data.size()) {
    return fail("Damaged icon image");
  }
  // With compression 3, three 4-byte colour masks sit between the header and the palette.
  if (compression != 0 && compression != 3) return fail("Compressed icon images are not supported");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return fail("Unsupported icon colour depth");
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height2 / 2);
  const std::size_t palette_size = bits <= 8 ? (colours_used != 0 ? colours_used : (std::size_t{1} << bits)) : 0;
  const std::size_t palette_at = header + (compression == 3 ? 12 : 0);
  const std::size_t xor_at = palette_at + palette_size * 4;
  // Rows are padded to 4 bytes. For a 16-pixel row at 4 bits, that is 64 bits, or 8 bytes.
  const std::size_t xor_stride = ((w * bits + 31) / 32) * 4;
  const std::size_t and_at = xor_at + xor_stride * h;
  const std::size_t and_stride = ((w + 31) / 32) * 4;
  if (palette_size > 256 || xor_at > data.size() || xor_stride * h > data.size() - xor_at) {
    return fail("Damaged icon image");
  }
  // A missing AND mask is not an error; the pixels are then treated as opaque.
  const bool has_mask = and_at + and_stride * h <= data.size();
  png::Rgba image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::vector<std::uint8_t>(w * h * 4)};
  bool any_alpha = false;
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t row = xor_at + (h - 1 - y) * xor_stride;  // rows are stored bottom-up
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* px = &image.pixels[(y * w + x) * 4];
      if (bits == 32 || bits == 24) {
        const std::size_t at = row + x * (bits / 8);
        // The file stores pixels in BGR order, so bytes 0 and 2 are swapped to give RGBA.
        px[0] = data[at + 2];
        px[1] = data[at + 1];
        px[2] = data[at];
        px[3] = bits == 32 ? data[at + 3] : 0;
      } else {
        const std::size_t bit = x * bits;
        const std::uint8_t byte = data[row + bit / 8];
        // Pixels are packed with the most significant bits first. At 4 bits, x = 1 starts at bit
        // 4, so the shift is 8-4-4 = 0 and the low nibble is taken.
        const std::size_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index beyond the palette leaves the pixel's colour at the zero it was created with.
        if (index < palette_size) {
          const std::size_t at = palette_at + index * 4;
          px[0] = data[at + 2];
          px[1] = data[at + 1];
          px[2] = data[at];
        }
        px[3] = 0;
      }
      any_alpha = any_alpha || px[3] != 0;
    }
  }
  // Alpha comes from the AND mask unless the image is 32-bit with some non-zero alpha. A set mask
  // bit means transparent.
  if (bits != 32 || !any_alpha) {
    for (std::size_t y = 0; y < h; ++y) {
      const std::size_t row = and_at + (h - 1 - y) * and_stride;
      for (std::size_t x = 0; x < w; ++x) {
        const bool transparent = has_mask && ((data[row + x / 8] >> (7 - x % 8)) & 1);
        image.pixels[(y * w + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return image;
}

Result<png::Rgba> read_icon(const std::filesystem::path& file, std::uint32_t size) {
  auto pe = PeFile::open(file);
  if (!pe) return fail(pe.error());
  auto group = pe->resource(RT_GROUP_ICON, std::nullopt);
  if (!group) return fail(group.error());
  if (group->size() < 6) return fail("Damaged icon group");
  // The group has a 6-byte header holding the count at 4, then 14-byte entries. The count is
  // capped by what the data actually holds.
  const std::size_t count = std::min<std::size_t>(u16(*group, 4), (group->size() - 6) / 14);
  std::optional<std::uint16_t> best_id;
  std::int64_t best_distance = 0;
  std::uint32_t best_bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 14;
    const std::uint32_t w = (*group)[at] == 0 ? 256 : (*group)[at];
    const std::uint32_t h = (*group)[at + 1] == 0 ? 256 : (*group)[at + 1];
    const std::uint32_t colours = (*group)[at + 2];
    std::uint32_t bits = u16(*group, at + 6);
    // A stored depth of 0 is derived from the colour count: 16 colours give bit_width(15) = 4, and
    // 0 colours gives 8.
    if (bits == 0) bits = colours == 0 ? 8 : std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::bit_width(colours - 1)));
    const std::int64_t distance = std::abs(static_cast<std::int64_t>(w) - size) + std::abs(static_cast<std::int64_t>(h) - size);
    // The entry with the smallest sum of width and height differences wins; a width or height byte
    // of 0 means 256. Ties go to the greater depth, and the icon id is read from offset 12.
    if (!best_id || distance < best_distance || (distance == best_distance && bits > best_bits)) {
      best_id = u16(*group, at + 12);
      best_distance = distance;
      best_bits = bits;
    }
  }
  if (!best_id) return fail("Empty icon group");
  auto image = pe->resource(RT_ICON, *best_id);
  if (!image) return fail(image.error());
  auto decoded = decode_icon_image(*image);
  if (!decoded) return fail(decoded.error());
  // The chosen image is scaled to exactly size by size, even when its aspect ratio differs.
  return scale_image(*decoded, size, size);
}

}  // namespace dikto::delivery::pe
