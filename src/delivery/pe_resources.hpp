#pragma once
// Resources of Windows executables (PE files), read by our own parser on any
// system: the string table of the version information, and the first icon
// group's image closest to a given size. Every offset is checked against the
// file; a damaged or foreign file gives an error, never a crash.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/png.hpp"
#include "core/result.hpp"

namespace dikto::delivery::pe {

// The strings of the version information (FileDescription, ProductName...):
// the table of the first translation the file lists, else its first table.
Result<std::map<std::string, std::string>> read_version_strings(const std::filesystem::path& file);

// The image of the first icon group that best fits size x size pixels (the
// exact size with the most colours, else the nearest size), as RGBA.
Result<png::Rgba> read_icon(const std::filesystem::path& file, std::uint32_t size);

// An icon resource's data (a PNG, or a device-independent bitmap with its
// AND mask) as RGBA.
Result<png::Rgba> decode_icon_image(const std::vector<std::uint8_t>& data);

// The image scaled to width x height by nearest neighbour.
png::Rgba scale_image(const png::Rgba& image, std::uint32_t width, std::uint32_t height);

}  // namespace dikto::delivery::pe
