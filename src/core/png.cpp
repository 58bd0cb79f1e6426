/*
 * Encodes 8-bit RGBA pixels into PNG bytes and decodes any PNG into 8-bit RGBA through libpng's
 * callbacks. In both directions libpng errors reach on_error. It stores the message in an
 * ErrorState and longjmps back to the setjmp in encode or decode, where the structures are
 * destroyed and the message becomes the failure. Input is read from a span through Reader, and
 * output is appended to a vector.
 */
#include "core/png.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace dikto::png {
namespace {

// 256 MiB of pixels at most: an image from another program cannot make us
// allocate without bound.
constexpr std::uint64_t kMaxPixels = 64ull << 20;

// libpng reports errors by longjmp; the message is kept for the Result.
struct ErrorState {
  std::string message;
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
  state->message = message ? message : "unknown error";
  png_longjmp(png, 1);
}

// Warnings are ignored; only errors stop the codec.
void on_warning(png_structp, png_const_charp) {}

struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // Written as a subtraction so it cannot overflow, since offset never exceeds the size. png_error
  // longjmps, so the copy below runs only when enough bytes remain.
  if (r->data.size() - r->offset < length) png_error(png, "truncated data");
  std::memcpy(out, r->data.data() + r->offset, length);
  r->offset += length;
}

void write_bytes(png_structp png, png_bytep in, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), in, in + length);
}

void flush_bytes(png_structp) {}

}  // namespace

Result<std::vector<std::uint8_t>> encode(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    return fail("Failed to encode PNG: the pixels do not match the size");
  }
  ErrorState state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (!png) return fail("Failed to encode PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  // out and rows are created before setjmp, so no object is constructed between setjmp and a
  // longjmp back to it.
  std::vector<std::uint8_t> out;
  std::vector<png_const_bytep> rows(height);
  // setjmp returns nonzero only when on_error jumps back; a missing info struct takes the same
  // cleanup path.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    // on_error always stores a non-empty message, so an empty one means info could not be created.
    return fail("Failed to encode PNG: ", state.message.empty() ? "out of memory" : state.message);
  }
  png_set_write_fn(png, &out, write_bytes, flush_bytes);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Rows point into the caller's buffer, which libpng only reads; this is why the const_cast below
  // is used.
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = rgba.data() + static_cast<std::size_t>(y) * width * 4;
  png_set_rows(png, info, const_cast<png_bytepp>(rows.data()));
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Result<Rgba> decode(std::span<const std::uint8_t> data) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return fail("Invalid PNG: not a PNG file");
  ErrorState state;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (!png) return fail("Invalid PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  Reader reader{data, 0};
  Rgba image;
  std::vector<png_bytep> rows;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail("Invalid PNG: ", state.message.empty() ? "out of memory" : state.message);
  }
  png_set_read_fn(png, &reader, read_bytes);
  png_read_info(png, info);
  const png_byte color = png_get_color_type(png, info);
  const png_byte depth = png_get_bit_depth(png, info);
  // These transforms bring every colour type to 8-bit RGBA. 16-bit samples are stripped to 8 bits,
  // palettes and gray are expanded to RGB, tRNS becomes alpha, and a 0xFF alpha is added where
  // none exists.
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (color == PNG_COLOR_TYPE_RGB || color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_PALETTE) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  // After the update, width, height and row size describe the transformed output.
  png_read_update_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  if (static_cast<std::uint64_t>(image.width) * image.height > kMaxPixels) png_error(png, "image too large");
  // Confirms that the transforms really produced 4 bytes per pixel before the buffer is sized on
  // that basis.
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(image.width) * 4) png_error(png, "unexpected row size");
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

}  // namespace dikto::png
