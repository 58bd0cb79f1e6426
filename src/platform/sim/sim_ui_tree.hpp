#pragma once
// A simulated accessibility tree that tests build: elements with names,
// classes, automation ids, password flags, native windows, text (document,
// visible ranges, caret, selection) and values. Every kind of call can be
// given a latency, spent on the tree's clock (virtual time in tests), and can
// be made to fail; calls are counted. An element can also stand for a
// window of a SimDesktop and show that window's text as it is at each read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/waits.hpp"
#include "platform/ui_automation.hpp"

namespace dikto::platform::sim {

class SimDesktop;

class SimUiTree : public std::enable_shared_from_this<SimUiTree> {
 public:
  struct Text {
    std::string document;
    std::vector<std::optional<std::string>> visible;  // none: a range that cannot be read
    std::optional<std::size_t> caret;                 // character offset of an active caret
    bool supports_selection = true;
    std::vector<std::optional<std::string>> selection;
  };
  struct Node {
    std::string name;
    std::string class_name;
    std::string automation_id;
    bool password = false;
    WindowHandle native_window = 0;
    std::optional<Text> text;          // the text pattern
    std::optional<std::string> value;  // the value pattern
  };
  enum class Call {
    Create,
    ElementFromWindow,
    Focused,
    Parent,
    FirstChild,
    NextSibling,
    Name,
    ClassName,
    AutomationId,
    IsPassword,
    NativeWindow,
    DocumentText,
    VisibleTexts,
    CaretText,
    SupportsSelection,
    Selection,
    Value,
  };

  static std::shared_ptr<SimUiTree> create(std::shared_ptr<async::Waits> clock);

  // Adds an element as the last child of parent (0: a root).
  UiElement add(UiElement parent, Node node);
  // The element of a top-level window.
  void set_window_element(WindowHandle window, UiElement element);
  // A root element that is the desktop window's element: its name is the
  // window's title, its class the window's class, and its text pattern shows
  // the window's text, caret and selection at each read (none once the window
  // is gone).
  UiElement add_window(const std::shared_ptr<SimDesktop>& desktop, WindowHandle window);
  void set_focused(UiElement element);

  // Each call of that kind takes this long / fails with this error.
  void set_latency(Call call, std::uint64_t ms);
  void fail(Call call, std::string error);

  std::size_t calls(Call call) const;
  // Reads of the element's value or text.
  std::size_t content_reads(UiElement element) const;
  // Elements whose class name was read, in order.
  std::vector<UiElement> class_reads() const;

  // Creates automation objects over this tree.
  UiAutomationFactory factory();

 private:
  friend class SimAutomation;
  SimUiTree(std::shared_ptr<async::Waits> clock) : clock_(std::move(clock)) {}

  struct Entry {
    Node node;
    UiElement parent = 0;
    std::vector<UiElement> children;
    std::weak_ptr<SimDesktop> desktop;  // with window: the text comes from there
    WindowHandle window = 0;
  };
  // Counts the call, spends its latency, and tells its scripted failure.
  std::optional<std::string> enter(Call call, UiElement element = 0);
  template <class T, class F>
  Result<T> read(Call call, UiElement element, F f);

  std::shared_ptr<async::Waits> clock_;
  mutable std::mutex mu_;
  std::map<UiElement, Entry> nodes_;
  UiElement next_ = 1;
  std::map<WindowHandle, UiElement> windows_;
  UiElement focused_ = 0;
  std::map<Call, std::uint64_t> latency_;
  std::map<Call, std::string> failures_;
  std::map<Call, std::size_t> calls_;
  std::map<UiElement, std::size_t> content_reads_;
  std::vector<UiElement> class_reads_;
};

}  // namespace dikto::platform::sim
