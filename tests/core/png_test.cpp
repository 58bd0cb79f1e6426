/*
 * Encodes a 2x2 RGBA image to PNG and decodes it back to the same size and bytes. It also checks
 * the error text for a short pixel buffer, for non-PNG bytes and for a file cut in half.
 */
#include "core/png.hpp"

#include <gtest/gtest.h>

namespace dikto::png {
namespace {

TEST(Png, RoundTripAndErrors) {
  const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9};
  auto encoded = encode(2, 2, pixels);
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_EQ(std::vector<std::uint8_t>(encoded->begin(), encoded->begin() + 4),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  auto decoded = decode(*encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 2u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->pixels, pixels);

  // Fifteen bytes is one short of the 2 x 2 x 4 = 16 that an RGBA image of this size needs.
  EXPECT_EQ(encode(2, 2, std::span(pixels).first(15)).error(), "Failed to encode PNG: the pixels do not match the size");
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_EQ(decode(junk).error(), "Invalid PNG: not a PNG file");
  auto truncated = decode(std::span(*encoded).first(encoded->size() / 2));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().rfind("Invalid PNG: ", 0), 0u);
}

}  // namespace
}  // namespace dikto::png
