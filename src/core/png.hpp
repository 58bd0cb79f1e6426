#pragma once
// PNG images of 8-bit RGBA pixels (rows top to bottom), through libpng.

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace dikto::png {

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Fails when the pixel count does not match the size or libpng refuses.
Result<std::vector<std::uint8_t>> encode(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> rgba);
// Any colour type and depth, converted to 8-bit RGBA. "Invalid PNG: " + cause.
Result<Rgba> decode(std::span<const std::uint8_t> data);

}  // namespace dikto::png
