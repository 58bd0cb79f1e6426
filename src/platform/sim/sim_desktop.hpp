#pragma once
// A simulated desktop that tests drive: processes, top-level windows each with
// a text buffer, the foreground window, a focus policy, menu mode, the
// clipboard, and this program's own process and thread. It is the desktop's
// Foreground; it listens to a SimKeyboard, and every key event that reaches
// the system goes to the foreground window only:
//   - a character (VK_PACKET) is typed at the caret, Return types a line
//     break, Backspace removes the character before the caret;
//   - Ctrl+V pastes the clipboard's text at the caret, Ctrl+Z undoes the last
//     edit;
//   - what is typed, pasted or erased replaces the window's selection, if any
//     (the caret is at the end of the text until something is selected);
//   - Escape ends the menu mode of the window's thread, or else hides a window
//     made to close on Escape (a Start or search surface), handing the
//     foreground back to the window that had it before;
//   - A..Z, 0..9 and the space bar without Ctrl or Alt type themselves.
// Events are logged with the window that received them and the virtual time.
// A failure can be injected at any key event through the keyboard
// (SimKeyboard::fail_after), and windows can close at any time.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/waits.hpp"
#include "platform/foreground.hpp"
#include "platform/sim/sim_clipboard.hpp"
#include "platform/sim/sim_keyboard.hpp"

namespace dikto::platform::sim {

// How the desktop answers a request to bring a window to the front.
enum class FocusPolicy {
  Grant,       // every request succeeds
  RequireAlt,  // refused unless Alt is held (the first try of a background program)
  Refuse,      // every request is refused
  Ignore,      // requests are accepted but nothing changes
};

struct SimWindowSpec {
  std::string class_name;
  std::string title;
  bool closes_on_escape = false;
  std::uint32_t thread_id = 0;  // 0: the process's GUI thread
  WindowHandle parent = 0;      // a child window of this top-level window
  WindowRect rect{0, 0, 800, 600};
  bool visible = true;
  bool tool_window = false;
};

struct SimKeyRecord {
  KeyEvent event;
  WindowHandle window = 0;  // the foreground window that received it (0: none)
  std::uint64_t at_ms = 0;
};

struct SimAttachCall {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  bool attach = false;
  friend bool operator==(const SimAttachCall&, const SimAttachCall&) = default;
};

class SimDesktop final : public Foreground, public std::enable_shared_from_this<SimDesktop> {
 public:
  // time: stamps key events and paces the clipboard's scripted programs; may
  // be null. own_image: the executable of this program's process.
  static std::shared_ptr<SimDesktop> create(std::shared_ptr<SimKeyboard> keyboard,
                                            async::VirtualTime* time = nullptr,
                                            std::string own_image = "C:\\Program Files\\Dikto\\dikto.exe");

  // Foreground.
  WindowHandle foreground_window() override;
  bool is_window(WindowHandle window) override;
  std::string class_name(WindowHandle window) override;
  std::string window_title(WindowHandle window) override;
  WindowOwner window_owner(WindowHandle window) override;
  Result<std::string> process_image_path(std::uint32_t pid) override;
  bool set_foreground(WindowHandle window) override;
  void bring_to_top(WindowHandle window) override;
  std::uint32_t current_thread_id() override;
  bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) override;
  std::optional<GuiThreadInfo> gui_thread_info(std::uint32_t thread_id) override;
  std::vector<WindowHandle> top_level_windows() override;
  bool is_visible(WindowHandle window) override;
  bool is_tool_window(WindowHandle window) override;
  std::optional<WindowRect> window_rect(WindowHandle window) override;
  WindowHandle root_window(WindowHandle window) override;
  bool is_process_elevated(std::uint32_t pid) override;
  std::uint32_t current_process_id() override { return own_pid_; }

  // Building the desktop. A process without an image path cannot be queried.
  std::uint32_t add_process(std::optional<std::string> image_path, bool elevated = false);
  void set_process_elevated(std::uint32_t pid, bool elevated);
  std::uint32_t own_process() const { return own_pid_; }
  std::uint32_t thread_of(std::uint32_t pid) const;
  WindowHandle add_window(std::uint32_t pid, SimWindowSpec spec);
  // The user brings the window to the front (no policy applies).
  void activate(WindowHandle window);
  // The window goes away; the foreground passes to the one before it.
  void close_window(WindowHandle window);
  // The window the thread's input goes to, whatever is active (a hosted
  // application's window inside its frame); 0: the active window.
  void set_thread_focus(std::uint32_t thread_id, WindowHandle window);
  void set_menu_mode(WindowHandle window, bool on);
  bool in_menu_mode(WindowHandle window) const;
  void set_focus_policy(FocusPolicy policy);
  // Thread attachments are refused from now on.
  void refuse_attachments(bool refuse);
  // GUI thread information cannot be read.
  void fail_thread_info(bool fail);

  SimClipboard& clipboard() { return *clipboard_; }
  std::shared_ptr<SimClipboard> clipboard_ptr() { return clipboard_; }

  // What the window's text buffer holds (UTF-8).
  std::string text(WindowHandle window) const;
  // Replaces the text; the caret goes to its end, nothing is selected.
  void set_text(WindowHandle window, std::string_view text);
  // The user selects the first occurrence of `part` in the window's text
  // (false, and nothing changes, when there is none); the caret goes to the
  // end of the selection.
  bool select(WindowHandle window, std::string_view part);
  struct TextState {
    std::string text;
    std::string selected;    // "" when nothing is selected
    std::size_t caret = 0;   // in characters
  };
  // The window's text, selection and caret; none when the window is gone.
  std::optional<TextState> text_state(WindowHandle window) const;
  std::vector<SimKeyRecord> key_log() const;
  std::vector<WindowHandle> foreground_requests() const;
  std::vector<SimAttachCall> attach_calls() const;
  void clear_logs();

 private:
  SimDesktop(std::shared_ptr<SimKeyboard> keyboard, async::VirtualTime* time);
  void on_key(const KeyEvent& e);

  struct Edit {
    std::size_t at = 0;        // where the edit happened
    std::size_t inserted = 0;  // how many units it put there
    std::u16string removed;    // what it took away from there
  };
  struct Window {
    std::uint32_t pid = 0;
    std::uint32_t thread = 0;
    SimWindowSpec spec;
    std::u16string text;
    // The selection is [anchor, caret) or [caret, anchor); UTF-16 offsets.
    std::size_t anchor = 0;
    std::size_t caret = 0;
    std::vector<Edit> edits;
    bool alive = true;
    bool hidden = false;
  };
  struct Process {
    std::optional<std::string> image;
    bool elevated = false;
  };

  Window* live_locked(WindowHandle w);
  const Window* live_locked(WindowHandle w) const;
  void bring_forward_locked(WindowHandle w);
  void fall_back_locked();
  // Replaces the selection (or inserts at the caret) with chars.
  void type_locked(Window& w, std::u16string_view chars);

  std::shared_ptr<SimKeyboard> keyboard_;
  async::VirtualTime* time_;
  std::shared_ptr<SimClipboard> clipboard_;
  mutable std::mutex mu_;
  std::map<std::uint32_t, Process> processes_;
  std::map<WindowHandle, Window> windows_;
  std::uint32_t next_pid_ = 1000;
  WindowHandle next_window_ = 0x10010;
  std::uint32_t own_pid_ = 0;
  WindowHandle foreground_ = 0;
  std::vector<WindowHandle> activations_;  // oldest first
  std::set<std::uint32_t> menu_mode_;      // threads
  std::map<std::uint32_t, WindowHandle> thread_focus_;
  FocusPolicy policy_ = FocusPolicy::Grant;
  bool refuse_attach_ = false;
  bool fail_thread_info_ = false;
  bool ctrl_ = false;
  bool alt_ = false;
  bool shift_ = false;
  std::vector<SimKeyRecord> key_log_;
  std::vector<WindowHandle> requests_;
  std::vector<SimAttachCall> attach_calls_;
};

}  // namespace dikto::platform::sim
