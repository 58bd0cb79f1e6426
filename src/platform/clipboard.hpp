#pragma once
// The system clipboard: Unicode text, images, the marks that ask clipboard
// histories and monitors to leave an entry alone, and a counter of changes.
// It is shared with every other program: any of them may change it between
// two calls.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

// An image as 8-bit RGBA pixels, rows top to bottom.
struct ClipboardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};

// A named clipboard format with its data, added beside the content.
struct ClipboardMark {
  std::string_view format;
  std::span<const std::uint8_t> data;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Fail when the clipboard holds no content of that kind or cannot be read.
  virtual Result<std::string> text() = 0;
  virtual Result<ClipboardImage> image() = 0;
  // Replace the whole content.
  virtual Status set_text(std::string_view text) = 0;
  virtual Status set_image(const ClipboardImage& image) = 0;
  // Adds the marks, in order, beside the content now on the clipboard. Fails
  // as a whole when the clipboard cannot be opened; otherwise one flag per
  // mark, false where that mark could not be set.
  virtual Result<std::vector<bool>> add_marks(std::span<const ClipboardMark> marks) = 0;
  // Rises with every change of the content, by this program or another.
  virtual std::uint64_t change_count() = 0;
};

}  // namespace dikto::platform
