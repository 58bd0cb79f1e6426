#include "delivery/context_capture.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <vector>

#include "core/async/timed_oneshot.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/browser_url.hpp"

namespace dikto::delivery {
namespace {

using platform::UiAutomation;
using platform::UiElement;
using platform::WindowHandle;

constexpr std::string_view kContextCaptureTarget = "dikto_voice::context::platform::windows";
constexpr std::size_t kClimbLimit = 16;
constexpr std::size_t kContentSearchLimit = 60;
constexpr std::size_t kChildrenPerElement = 25;
constexpr std::size_t kVisitLimit = 220;
constexpr std::size_t kCollectBytes = 2000;

std::optional<std::string> trimmed_nonempty(std::string_view text) {
  std::string t(text::trim(text));
  if (t.empty()) return std::nullopt;
  return t;
}

bool given(std::optional<WindowHandle> w) { return w && *w != 0; }

// A failed read of the password flag counts as not a password.
bool password(UiAutomation& ua, UiElement e) { return ua.is_password(e).value_or(false); }

WindowHandle root_of(platform::Foreground& foreground, WindowHandle w) {
  const WindowHandle root = foreground.root_window(w);
  return root == 0 ? w : root;
}

// The focused element's window belongs to another top-level window than
// `window`. Without a foreground backend no top-level window can be told, so
// only the very window counts as its own.
bool in_another_window(platform::Foreground* foreground, WindowHandle native, WindowHandle window) {
  if (foreground == nullptr) return native != window;
  return root_of(*foreground, native) != root_of(*foreground, window);
}

// Runs body on a detached thread of its own and waits for its result up to
// limit_ms; none when it is late or ends without one. A thread that cannot be
// started counts as late.
template <class T, class Body>
std::optional<T> run_worker(const std::shared_ptr<async::Waits>& waits, std::uint64_t limit_ms, Body body) {
  auto [sender, receiver] = async::make_timed_oneshot<T>(waits);
  try {
    std::thread([sender = std::move(sender), body = std::move(body)]() mutable { sender.send(body()); }).detach();
  } catch (const std::system_error&) {
    // Nothing runs: the wait below ends at once without a value.
  }
  return receiver.receive_within(limit_ms);
}

void log_failed_step(std::string_view step, const std::string& error) {
  log::debug(kContextCaptureTarget, "context: {} failed: {}", step, error);
}

}  // namespace

std::optional<std::string> text_pattern_text(UiAutomation& ua, UiElement e) {
  if (auto doc = ua.document_text(e)) {
    if (auto t = trimmed_nonempty(*doc)) return t;
  }
  auto visible = ua.visible_texts(e);
  if (!visible) return std::nullopt;
  std::string joined;
  for (const auto& range : *visible)
    if (range) joined += *range;
  return trimmed_nonempty(joined);
}

std::optional<std::string> element_pattern_text(UiAutomation& ua, UiElement e) {
  if (ua.has_text_pattern(e)) {
    if (auto t = text_pattern_text(ua, e)) return t;
  }
  if (ua.has_value_pattern(e)) {
    if (auto v = ua.value(e)) return trimmed_nonempty(*v);
  }
  return std::nullopt;
}

void collect_visible_text(UiAutomation& ua, UiElement e, std::string& collected, std::size_t& visited) {
  if (visited >= kVisitLimit || collected.size() >= kCollectBytes) return;
  ++visited;
  if (password(ua, e)) return;
  std::optional<std::string> candidate;
  if (auto text = element_pattern_text(ua, e)) {
    if (text->size() >= 3) candidate = std::move(text);
  } else if (auto name = ua.name(e)) {
    if (auto n = trimmed_nonempty(*name); n && n->size() >= 4) candidate = std::move(n);
  }
  if (candidate && !candidate->starts_with("http://") && !candidate->starts_with("https://") &&
      collected.find(*candidate) == std::string::npos) {
    if (!collected.empty()) collected += '\n';
    collected += *candidate;
    if (collected.size() >= kCollectBytes) return;
  }
  auto child = ua.first_child(e);
  while (child && *child != 0) {
    if (visited >= kVisitLimit || collected.size() >= kCollectBytes) return;
    collect_visible_text(ua, *child, collected, visited);
    child = ua.next_sibling(*child);
  }
}

std::optional<std::string> visible_window_text(UiAutomation& ua, UiElement window) {
  // A browser's content area, among the first elements in document order.
  UiElement root = window;
  std::vector<UiElement> stack{window};
  std::size_t examined = 0;
  while (!stack.empty()) {
    const UiElement e = stack.back();
    stack.pop_back();
    if (examined == kContentSearchLimit) break;
    ++examined;
    const std::string cls = ua.class_name(e).value_or("");
    if (std::find(kBrowserContentClasses.begin(), kBrowserContentClasses.end(), cls) != kBrowserContentClasses.end()) {
      root = e;
      break;
    }
    std::vector<UiElement> children;
    auto child = ua.first_child(e);
    while (child && *child != 0 && children.size() < kChildrenPerElement) {
      children.push_back(*child);
      child = ua.next_sibling(*child);
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  std::string collected;
  std::size_t visited = 0;
  collect_visible_text(ua, root, collected, visited);
  auto text = trimmed_nonempty(collected);
  if (!text) return std::nullopt;
  return truncate_chars(*text, kAppTextLimit);
}

std::pair<std::optional<std::string>, std::optional<std::string>> app_text_thread(
    const platform::UiAutomationFactory& make_automation, std::optional<WindowHandle> target, bool extended) {
  auto ua = make_automation();
  if (!ua) {
    log_failed_step("creating the automation object", ua.error());
    return {};
  }
  std::optional<std::string> label;
  if (given(target)) {
    if (auto window = (*ua)->element_from_window(*target)) {
      if (auto name = (*ua)->name(*window); name && !text::is_blank(*name)) label = *name;
      if (extended) {
        if (auto text = element_pattern_text(**ua, *window)) return {label, truncate_chars(*text, kAppTextLimit)};
      }
    }
  }
  if (!extended) return {label, std::nullopt};
  auto focused = (*ua)->focused_element();
  if (!focused) {
    log_failed_step("reading the focused element", focused.error());
    return {label, std::nullopt};
  }
  auto element = (*ua)->parent(*focused);
  for (std::size_t climbed = 0; element && *element != 0 && climbed < kClimbLimit; ++climbed) {
    if (password(**ua, *element)) {
      log::debug(kContextCaptureTarget, "context: extended walk skipped password element");
    } else if (auto text = element_pattern_text(**ua, *element)) {
      return {label, truncate_chars(*text, kAppTextLimit)};
    }
    element = (*ua)->parent(*element);
  }
  if (given(target)) {
    if (auto window = (*ua)->element_from_window(*target)) return {label, visible_window_text(**ua, *window)};
  }
  return {label, std::nullopt};
}

std::optional<std::string> focused_field_thread(const platform::UiAutomationFactory& make_automation,
                                                platform::Foreground* foreground,
                                                std::optional<WindowHandle> target) {
  auto ua = make_automation();
  if (!ua) return std::nullopt;
  auto focused = (*ua)->focused_element();
  if (!focused) return std::nullopt;
  if (auto native = (*ua)->native_window(*focused); native && *native != 0 && given(target)) {
    if (in_another_window(foreground, *native, *target)) {
      log::debug(kContextCaptureTarget, "context: focused-field read skipped (HWND mismatch)");
      return std::nullopt;
    }
  }
  if ((*ua)->is_password(*focused).value_or(false)) {
    log::debug(kContextCaptureTarget, "context: focused-field read skipped (password control)");
    return std::nullopt;
  }
  std::optional<std::string> value;
  if ((*ua)->has_value_pattern(*focused)) {
    if (auto v = (*ua)->value(*focused)) value = trimmed_nonempty(*v);
  }
  std::optional<std::string> document;
  std::optional<std::string> caret;
  if ((*ua)->has_text_pattern(*focused)) {
    document = text_pattern_text(**ua, *focused);
    if (auto around = (*ua)->caret_text(*focused, 1000, 500); around && *around) caret = trimmed_nonempty(**around);
  }
  return select_field_text(value, document, caret);
}

std::optional<std::string> join_selection_texts(const std::vector<std::optional<std::string>>& texts) {
  std::string joined;
  for (const auto& t : texts) {
    if (!t) continue;
    const std::string_view chunk = text::trim(*t);
    if (chunk.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += chunk;
  }
  auto result = trimmed_nonempty(joined);
  if (!result) return std::nullopt;
  return truncate_chars(*result, kSelectionLimit);
}

SelectionCapture read_selection_from(UiAutomation& ua, UiElement start) {
  bool any_empty = false;
  UiElement element = start;
  for (std::size_t climbed = 0; element != 0 && climbed < kClimbLimit; ++climbed) {
    if (password(ua, element)) {
      log::debug(kContextCaptureTarget, "context: selection skipped \xE2\x80\x94 password field");
      return {SelectionKind::Unavailable, {}};
    }
    if (ua.has_text_pattern(element)) {
      if (auto supported = ua.supports_text_selection(element); supported && *supported) {
        if (auto ranges = ua.selection(element)) {
          if (auto joined = join_selection_texts(*ranges)) return {SelectionKind::Captured, std::move(*joined)};
          any_empty = true;
        }
      }
    }
    auto parent = ua.parent(element);
    if (!parent) break;
    element = *parent;
  }
  return {any_empty ? SelectionKind::Empty : SelectionKind::Unavailable, {}};
}

SelectionCapture selection_thread(const platform::UiAutomationFactory& make_automation,
                                  platform::Foreground* foreground, std::optional<WindowHandle> window) {
  auto ua = make_automation();
  if (!ua) {
    log_failed_step("creating the automation object", ua.error());
    return {SelectionKind::Unavailable, {}};
  }
  bool any_empty = false;
  if (auto focused = (*ua)->focused_element()) {
    bool foreign = false;
    if (given(window)) {
      if (auto native = (*ua)->native_window(*focused); native && *native != 0) {
        foreign = in_another_window(foreground, *native, *window);
      }
    }
    if (!foreign) {
      SelectionCapture r = read_selection_from(**ua, *focused);
      if (r.kind == SelectionKind::Captured) return r;
      any_empty = any_empty || r.kind == SelectionKind::Empty;
    }
  }
  if (given(window)) {
    if (auto element = (*ua)->element_from_window(*window)) {
      SelectionCapture r = read_selection_from(**ua, *element);
      if (r.kind == SelectionKind::Captured) return r;
      any_empty = any_empty || r.kind == SelectionKind::Empty;
    }
  }
  return {any_empty ? SelectionKind::Empty : SelectionKind::Unavailable, {}};
}

ContextSnapshot capture_context(const ContextDesktop& desktop, const config::ModeContextConfig& context,
                                std::optional<WindowHandle> target) {
  ContextSnapshot snapshot;
  if (context.include_system_info) snapshot.system_info = format_date_time(*desktop.clock);
  const config::AppContentDepth depth = effective_app_depth(context);
  if (depth == config::AppContentDepth::off) return snapshot;
  if (!given(target)) target.reset();

  const bool extended = depth == config::AppContentDepth::extended;
  auto app = run_worker<std::pair<std::optional<std::string>, std::optional<std::string>>>(
      desktop.waits, kAppTextWaitMs,
      [make = desktop.make_automation, target, extended] { return app_text_thread(make, target, extended); });
  if (!app) {
    log::warn(kContextCaptureTarget, "context: UIA app-text read timed out (800ms)");
  } else {
    snapshot.app_name = std::move(app->first);
    snapshot.app_text = std::move(app->second);
  }
  if (depth == config::AppContentDepth::focused || extended) {
    auto field = run_worker<std::optional<std::string>>(
        desktop.waits, kFieldWaitMs, [make = desktop.make_automation, fg = desktop.foreground, target] {
          return focused_field_thread(make, fg.get(), target);
        });
    if (!field) {
      log::warn(kContextCaptureTarget, "context: UIA focused-field read timed out (800ms)");
    } else {
      snapshot.field_text = std::move(*field);
    }
  }
  return snapshot;
}

ContextSnapshot collect_mode_context(const ContextDesktop& desktop, const config::ModeContextConfig& context,
                                     std::optional<WindowHandle> target, std::optional<std::string> clipboard_text) {
  if (!context.enabled) return {};
  ContextSnapshot snapshot = capture_context(desktop, context, target);
  switch (effective_app_depth(context)) {
    case config::AppContentDepth::off:
    case config::AppContentDepth::label:
      snapshot.field_text.reset();
      snapshot.app_text.reset();
      break;
    case config::AppContentDepth::focused:
      snapshot.app_text.reset();
      break;
    case config::AppContentDepth::extended:
      snapshot.app_text = distinct_context_text(std::move(snapshot.app_text), snapshot.field_text);
      break;
  }
  if (context.read_clipboard && clipboard_text) {
    snapshot.clipboard_text = truncate_chars(*clipboard_text, kClipboardTextLimit);
  }
  return snapshot;
}

bool is_foreground_elevated(platform::Foreground& foreground) {
  const WindowHandle w = foreground.foreground_window();
  return w != 0 && foreground.shuts_out_input_to(foreground.window_owner(w).process_id);
}

SelectionCapture capture_selection(const ContextDesktop& desktop, std::optional<WindowHandle> target) {
  platform::Foreground* fg = desktop.foreground.get();  // none without a desktop
  if (fg != nullptr && is_foreground_elevated(*fg)) {
    log::info(kContextCaptureTarget, "context: selection capture skipped \xE2\x80\x94 foreground window is elevated (UIPI)");
    return {SelectionKind::Elevated, {}};
  }
  std::optional<WindowHandle> window;
  if (given(target)) {
    window = target;
  } else if (const WindowHandle current = fg != nullptr ? fg->foreground_window() : 0; current != 0) {
    window = current;
  }
  auto result = run_worker<SelectionCapture>(
      desktop.waits, kSelectionWaitMs,
      [make = desktop.make_automation, fgp = desktop.foreground, window] { return selection_thread(make, fgp.get(), window); });
  if (!result) {
    log::warn(kContextCaptureTarget, "context: UIA selection read timed out ({}ms)", kSelectionWaitMs);
    return {SelectionKind::Unavailable, {}};
  }
  return std::move(*result);
}

std::optional<std::string> read_clipboard_text(platform::Clipboard& clipboard, std::size_t max_chars) {
  auto text = clipboard.text();
  if (!text) return std::nullopt;
  auto trimmed = trimmed_nonempty(*text);
  if (!trimmed) return std::nullopt;
  return truncate_chars(*trimmed, max_chars);
}

}  // namespace dikto::delivery
