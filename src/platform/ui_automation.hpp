#pragma once
// The accessibility tree of other applications' windows, as the context and
// browser-address readers walk it: the element of a window, the focused
// element, the raw view's parent / first child / next sibling, element
// properties, and the text, value and selection of an element. Every call
// crosses into another process: it may be slow and it may fail.
//
// One UiAutomation object serves one worker thread; create it there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/foreground.hpp"

namespace dikto::platform {

// An element of the tree; 0 is no element.
using UiElement = std::uint64_t;

class UiAutomation {
 public:
  virtual ~UiAutomation() = default;

  virtual Result<UiElement> element_from_window(WindowHandle window) = 0;
  virtual Result<UiElement> focused_element() = 0;

  // The raw view's neighbours; 0 when there is none.
  virtual Result<UiElement> parent(UiElement element) = 0;
  virtual Result<UiElement> first_child(UiElement element) = 0;
  virtual Result<UiElement> next_sibling(UiElement element) = 0;

  virtual Result<std::string> name(UiElement element) = 0;
  virtual Result<std::string> class_name(UiElement element) = 0;
  virtual Result<std::string> automation_id(UiElement element) = 0;
  virtual Result<bool> is_password(UiElement element) = 0;
  // 0 when the element has no window of its own.
  virtual Result<WindowHandle> native_window(UiElement element) = 0;

  // The text pattern. Whether the element offers it (a failed query: no).
  virtual bool has_text_pattern(UiElement element) = 0;
  // The text of the whole document range.
  virtual Result<std::string> document_text(UiElement element) = 0;
  // The text of each visible range; a range that cannot be read is none.
  virtual Result<std::vector<std::optional<std::string>>> visible_texts(UiElement element) = 0;
  // The text from `before` characters before the caret range to `after`
  // characters after it; none when the caret is not active.
  virtual Result<std::optional<std::string>> caret_text(UiElement element, std::size_t before,
                                                        std::size_t after) = 0;
  virtual Result<bool> supports_text_selection(UiElement element) = 0;
  // The text of each selected range; a range that cannot be read is none.
  virtual Result<std::vector<std::optional<std::string>>> selection(UiElement element) = 0;

  // The value pattern.
  virtual bool has_value_pattern(UiElement element) = 0;
  virtual Result<std::string> value(UiElement element) = 0;
};

// Creates the automation object of the calling thread; fails like the
// system's own set-up may.
using UiAutomationFactory = std::function<Result<std::unique_ptr<UiAutomation>>()>;

}  // namespace dikto::platform
