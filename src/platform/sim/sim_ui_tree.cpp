/*
 * Simulates a UI automation tree. SimUiTree stores nodes by id with parent and child links and a
 * window map, and SimAutomation, built by factory(), answers the automation interface from that
 * tree. Nearly every SimAutomation call goes through SimUiTree::read. read counts the call, sleeps
 * the scripted latency on the clock, and applies a scripted failure or reports a vanished element
 * before it runs a lambda on the tree under the mutex. Nodes built for a window take their text
 * live from a SimDesktop, and other nodes carry fixed text. Counters of calls, content reads and
 * class-name reads let tests check what was asked and how often.
 */
#include "platform/sim/sim_ui_tree.hpp"

#include "core/text.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace dikto::platform::sim {
namespace {

// Byte offset of character number `chars` (the end when there are fewer).
std::size_t offset_of_char(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  // Advances one whole UTF-8 sequence per character, so the offset never lands inside a multibyte
  // character.
  for (std::size_t n = 0; n < chars && pos < text.size(); ++n) pos += text::decode_utf8_at(text, pos).length;
  return pos;
}

}  // namespace

class SimAutomation final : public UiAutomation {
 public:
  explicit SimAutomation(std::shared_ptr<SimUiTree> tree) : tree_(std::move(tree)) {}
  using Call = SimUiTree::Call;
  using Entry = SimUiTree::Entry;

  Result<UiElement> element_from_window(WindowHandle window) override {
    // Passes element 0, so enter skips the vanished-element check and only a scripted failure can
    // stop the lookup.
    return tree_->read<UiElement>(Call::ElementFromWindow, 0, [&](SimUiTree& t) -> Result<UiElement> {
      auto it = t.windows_.find(window);
      if (it == t.windows_.end()) return fail("no element for the window");
      return it->second;
    });
  }
  Result<UiElement> focused_element() override {
    return tree_->read<UiElement>(Call::Focused, 0, [](SimUiTree& t) -> Result<UiElement> {
      // 0 stands for no focus.
      if (t.focused_ == 0) return fail("no focused element");
      return t.focused_;
    });
  }
  Result<UiElement> parent(UiElement e) override {
    return tree_->read<UiElement>(Call::Parent, e, [&](SimUiTree& t) -> Result<UiElement> {
      return t.nodes_.at(e).parent;
    });
  }
  Result<UiElement> first_child(UiElement e) override {
    return tree_->read<UiElement>(Call::FirstChild, e, [&](SimUiTree& t) -> Result<UiElement> {
      const auto& children = t.nodes_.at(e).children;
      // 0 means the element has no children.
      return children.empty() ? 0 : children.front();
    });
  }
  Result<UiElement> next_sibling(UiElement e) override {
    return tree_->read<UiElement>(Call::NextSibling, e, [&](SimUiTree& t) -> Result<UiElement> {
      const UiElement parent = t.nodes_.at(e).parent;
      if (parent == 0) return 0;
      const auto& siblings = t.nodes_.at(parent).children;
      // With the children [5, 7, 9], the next sibling of 7 is 9, and the last child 9 gets 0.
      // Roots also get 0.
      for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i] == e) return siblings[i + 1];
      return 0;
    });
  }
  Result<std::string> name(UiElement e) override {
    return tree_->read<std::string>(Call::Name, e, [&](SimUiTree& t) -> Result<std::string> {
      return t.nodes_.at(e).node.name;
    });
  }
  Result<std::string> class_name(UiElement e) override {
    return tree_->read<std::string>(Call::ClassName, e, [&](SimUiTree& t) -> Result<std::string> {
      // Every read is recorded in order, repeats included.
      t.class_reads_.push_back(e);
      return t.nodes_.at(e).node.class_name;
    });
  }
  Result<std::string> automation_id(UiElement e) override {
    return tree_->read<std::string>(Call::AutomationId, e, [&](SimUiTree& t) -> Result<std::string> {
      return t.nodes_.at(e).node.automation_id;
    });
  }
  Result<bool> is_password(UiElement e) override {
    return tree_->read<bool>(Call::IsPassword, e, [&](SimUiTree& t) -> Result<bool> {
      return t.nodes_.at(e).node.password;
    });
  }
  Result<WindowHandle> native_window(UiElement e) override {
    return tree_->read<WindowHandle>(Call::NativeWindow, e, [&](SimUiTree& t) -> Result<WindowHandle> {
      return t.nodes_.at(e).node.native_window;
    });
  }
  bool has_text_pattern(UiElement e) override {
    // Bypasses read, so this is not counted, has no latency and cannot be scripted to fail. The
    // same holds for has_value_pattern.
    std::lock_guard lock(tree_->mu_);
    auto it = tree_->nodes_.find(e);
    // An element built for a window reports the pattern even when its desktop has no text state.
    return it != tree_->nodes_.end() && (it->second.node.text.has_value() || it->second.window != 0);
  }
  Result<std::string> document_text(UiElement e) override {
    return tree_->read<std::string>(Call::DocumentText, e, [&](SimUiTree& t) -> Result<std::string> {
      // Counted as a content read even when the text turns out empty. supports_text_selection is
      // not counted.
      ++t.content_reads_[e];
      return text_of(t, e).document;
    });
  }
  Result<std::vector<std::optional<std::string>>> visible_texts(UiElement e) override {
    using R = std::vector<std::optional<std::string>>;
    return tree_->read<R>(Call::VisibleTexts, e, [&](SimUiTree& t) -> Result<R> {
      ++t.content_reads_[e];
      return text_of(t, e).visible;
    });
  }
  Result<std::optional<std::string>> caret_text(UiElement e, std::size_t before, std::size_t after) override {
    using R = std::optional<std::string>;
    return tree_->read<R>(Call::CaretText, e, [&](SimUiTree& t) -> Result<R> {
      ++t.content_reads_[e];
      const SimUiTree::Text text = text_of(t, e);
      if (!text.caret) return R();
      // Worked example: with the document "héllo", the caret at 3, before 2 and after 1, from is
      // 1, giving byte offset 1, and the end is at char 4, giving byte 5, so the result is "éll".
      // A caret closer to the start than `before` clamps to 0, and an end past the text clamps to
      // its length.
      const std::size_t from = *text.caret > before ? *text.caret - before : 0;
      const std::size_t start = offset_of_char(text.document, from);
      const std::size_t end = offset_of_char(text.document, *text.caret + after);
      return R(text.document.substr(start, end - start));
    });
  }
  Result<bool> supports_text_selection(UiElement e) override {
    return tree_->read<bool>(Call::SupportsSelection, e, [&](SimUiTree& t) -> Result<bool> {
      return text_of(t, e).supports_selection;
    });
  }
  Result<std::vector<std::optional<std::string>>> selection(UiElement e) override {
    using R = std::vector<std::optional<std::string>>;
    return tree_->read<R>(Call::Selection, e, [&](SimUiTree& t) -> Result<R> {
      ++t.content_reads_[e];
      return text_of(t, e).selection;
    });
  }
  bool has_value_pattern(UiElement e) override {
    std::lock_guard lock(tree_->mu_);
    auto it = tree_->nodes_.find(e);
    return it != tree_->nodes_.end() && it->second.node.value.has_value();
  }
  Result<std::string> value(UiElement e) override {
    return tree_->read<std::string>(Call::Value, e, [&](SimUiTree& t) -> Result<std::string> {
      ++t.content_reads_[e];
      const auto& v = t.nodes_.at(e).node.value;
      if (!v) return fail("the element has no value pattern");
      return *v;
    });
  }

 private:
  static SimUiTree::Text text_of(SimUiTree& t, UiElement e) {
    const Entry& entry = t.nodes_.at(e);
    // Nodes without a window use their stored Text, or an empty default.
    if (entry.window == 0) return entry.node.text.value_or(SimUiTree::Text{});
    SimUiTree::Text text;
    auto desktop = entry.desktop.lock();
    // The desktop is held weakly. When it is gone or has no state for the window, the result is an
    // empty Text.
    auto state = desktop ? desktop->text_state(entry.window) : std::nullopt;
    if (!state) return text;
    text.document = state->text;
    text.caret = state->caret;
    // At most one selection entry. An empty selection gives none at all.
    if (!state->selected.empty()) text.selection = {state->selected};
    return text;
  }

  std::shared_ptr<SimUiTree> tree_;
};

std::shared_ptr<SimUiTree> SimUiTree::create(std::shared_ptr<async::Waits> clock) {
  // Built with new because the constructor is not reachable from make_shared. Shared ownership is
  // what makes weak_from_this in factory() work.
  return std::shared_ptr<SimUiTree>(new SimUiTree(std::move(clock)));
}

UiElement SimUiTree::add(UiElement parent, Node node) {
  std::lock_guard lock(mu_);
  // Ids come from next_ and only go up. Parent 0 makes a root, and any other parent must already
  // be in the tree.
  const UiElement id = next_++;
  nodes_[id] = Entry{std::move(node), parent, {}};
  if (parent != 0) nodes_.at(parent).children.push_back(id);
  return id;
}

void SimUiTree::set_window_element(WindowHandle window, UiElement element) {
  std::lock_guard lock(mu_);
  windows_[window] = element;
}

UiElement SimUiTree::add_window(const std::shared_ptr<SimDesktop>& desktop, WindowHandle window) {
  // The desktop is queried and add is called before locking, because add takes mu_ itself.
  Node node{.name = desktop->window_title(window), .class_name = desktop->class_name(window), .native_window = window};
  const UiElement id = add(0, std::move(node));
  std::lock_guard lock(mu_);
  nodes_.at(id).desktop = desktop;
  nodes_.at(id).window = window;
  // Replaces any earlier element mapped to this window.
  windows_[window] = id;
  return id;
}

void SimUiTree::set_focused(UiElement element) {
  std::lock_guard lock(mu_);
  focused_ = element;
}

void SimUiTree::set_latency(Call call, std::uint64_t ms) {
  std::lock_guard lock(mu_);
  latency_[call] = ms;
}

void SimUiTree::fail(Call call, std::string error) {
  std::lock_guard lock(mu_);
  failures_[call] = std::move(error);
}

std::size_t SimUiTree::calls(Call call) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

std::size_t SimUiTree::content_reads(UiElement element) const {
  std::lock_guard lock(mu_);
  auto it = content_reads_.find(element);
  return it == content_reads_.end() ? 0 : it->second;
}

std::vector<UiElement> SimUiTree::class_reads() const {
  std::lock_guard lock(mu_);
  return class_reads_;
}

std::optional<std::string> SimUiTree::enter(Call call, UiElement element) {
  std::uint64_t latency = 0;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mu_);
    ++calls_[call];
    if (auto it = latency_.find(call); it != latency_.end()) latency = it->second;
    if (auto it = failures_.find(call); it != failures_.end()) failure = it->second;
    // A scripted failure wins over the gone check, and element 0 skips that check.
    if (!failure && element != 0 && nodes_.count(element) == 0) failure = "the element is gone";
  }
  // Slept outside the lock, so other calls can proceed during a delay.
  if (latency > 0) clock_->sleep_ms(latency);
  return failure;
}

template <class T, class F>
Result<T> SimUiTree::read(Call call, UiElement element, F f) {
  // Qualified because the member fail(Call, std::string) would otherwise hide the free function.
  // The call is counted even when it fails.
  if (auto failure = enter(call, element)) return dikto::fail(*failure);
  std::lock_guard lock(mu_);
  return f(*this);
}

UiAutomationFactory SimUiTree::factory() {
  // Holds the tree weakly, so the factory does not keep the tree alive.
  std::weak_ptr<SimUiTree> weak = weak_from_this();
  return [weak]() -> Result<std::unique_ptr<UiAutomation>> {
    auto tree = weak.lock();
    if (!tree) return dikto::fail("the automation service is gone");
    // Creation is counted, delayed and failed like any other call, under Call::Create.
    if (auto failure = tree->enter(Call::Create)) return dikto::fail(*failure);
    return std::unique_ptr<UiAutomation>(std::make_unique<SimAutomation>(tree));
  };
}

}  // namespace dikto::platform::sim
