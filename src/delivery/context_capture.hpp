#pragma once
// Reading context out of other applications through the accessibility tree:
// the target window's name, an excerpt of its visible content, the focused
// field around the caret, and the selection. Every read runs on a worker
// thread of its own and is waited for with a hard time limit; a late worker
// is abandoned and its result dropped. Walks are bounded in elements and
// text, and password elements are never read.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/mode_records.hpp"
#include "core/async/waits.hpp"
#include "core/time.hpp"
#include "delivery/context.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground.hpp"
#include "platform/ui_automation.hpp"

namespace dikto::delivery {

// The desktop services context capture uses.
struct ContextDesktop {
  platform::UiAutomationFactory make_automation;
  std::shared_ptr<platform::Foreground> foreground;  // null where the desktop has none
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<async::Waits> waits;  // the time limits
  const time::Clock* clock = &time::system_clock();  // the date line
};

inline constexpr std::uint64_t kAppTextWaitMs = 800;
inline constexpr std::uint64_t kFieldWaitMs = 800;
inline constexpr std::uint64_t kSelectionWaitMs = 500;

// The context a mode asks for: the capture below, the depth applied, and the
// clipboard text read when the dictation started (cut to 1000 characters).
ContextSnapshot collect_mode_context(const ContextDesktop& desktop, const config::ModeContextConfig& context,
                                     std::optional<platform::WindowHandle> target,
                                     std::optional<std::string> clipboard_text);
// The date line, the window's name, the application text and the focused
// field, as the depth allows (at most two waits of 800 ms).
ContextSnapshot capture_context(const ContextDesktop& desktop, const config::ModeContextConfig& context,
                                std::optional<platform::WindowHandle> target);

enum class SelectionKind { Captured, Empty, Unavailable, Elevated };
struct SelectionCapture {
  SelectionKind kind = SelectionKind::Unavailable;
  std::string text;  // when Captured: at most 2000 characters and "…"
  friend bool operator==(const SelectionCapture&, const SelectionCapture&) = default;
};
// The selection of the target window (else of the foreground window), within 500 ms.
SelectionCapture capture_selection(const ContextDesktop& desktop, std::optional<platform::WindowHandle> target);

// The foreground window's process runs elevated while this one does not, so
// the desktop keeps our synthetic input and reads away from it (never on
// X11). Every step that sends input to or reads the foreground asks this.
bool is_foreground_elevated(platform::Foreground& foreground);

// The clipboard's text, trimmed and cut to max_chars; none when there is no
// text or only blanks.
std::optional<std::string> read_clipboard_text(platform::Clipboard& clipboard, std::size_t max_chars);

// The worker bodies and their walks, run on a worker's own automation object.
std::pair<std::optional<std::string>, std::optional<std::string>> app_text_thread(
    const platform::UiAutomationFactory& make_automation, std::optional<platform::WindowHandle> target, bool extended);
// A null foreground: the desktop has none (no display); the worker reads on.
std::optional<std::string> focused_field_thread(const platform::UiAutomationFactory& make_automation,
                                                platform::Foreground* foreground,
                                                std::optional<platform::WindowHandle> target);
SelectionCapture selection_thread(const platform::UiAutomationFactory& make_automation,
                                  platform::Foreground* foreground, std::optional<platform::WindowHandle> window);
std::optional<std::string> element_pattern_text(platform::UiAutomation& ua, platform::UiElement element);
std::optional<std::string> text_pattern_text(platform::UiAutomation& ua, platform::UiElement element);
std::optional<std::string> visible_window_text(platform::UiAutomation& ua, platform::UiElement window);
void collect_visible_text(platform::UiAutomation& ua, platform::UiElement element, std::string& collected,
                          std::size_t& visited);
SelectionCapture read_selection_from(platform::UiAutomation& ua, platform::UiElement start);
std::optional<std::string> join_selection_texts(const std::vector<std::optional<std::string>>& texts);

}  // namespace dikto::delivery
