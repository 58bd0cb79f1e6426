/*
 * Implements the Foreground interface over an in-memory desktop for tests; every public method
 * takes the one mutex, and helpers named _locked expect it held. Closed windows stay in the window
 * map with alive cleared, and live_locked hides them from all queries except text(). The
 * activation list, oldest first, stands in for stacking order: bring_forward_locked moves a window
 * to its end, fall_back_locked picks the newest unhidden entry, and top_level_windows lists it
 * newest first. Key events arrive through the SimKeyboard listener set in create() and edit the
 * foreground window's UTF-16 buffer, recording each edit for Ctrl+Z.
 */
#include "platform/sim/sim_desktop.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace dikto::platform::sim {
namespace {

// The thread id reported as this program's own; thread_of maps the own process to it.
constexpr std::uint32_t kOwnThread = 1;

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const text::Decoded d = text::decode_utf8_at(utf8, i);
    i += d.length;
    // Code points above the basic plane become a surrogate pair; for U+1F600, v is 0xF600, giving
    // 0xD83D then 0xDE00.
    if (d.code_point >= 0x10000) {
      const char32_t v = d.code_point - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.code_point));
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A high surrogate followed by a low one is joined back into one code point; 0xD83D 0xDE00
    // gives U+1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    text::append_utf8(out, c);
  }
  return out;
}

// Each modifier is recognized by any of three virtual-key codes.
bool is_ctrl(std::uint32_t vk) { return vk == 0x11 || vk == 0xA2 || vk == 0xA3; }
bool is_alt(std::uint32_t vk) { return vk == 0x12 || vk == 0xA4 || vk == 0xA5; }
bool is_shift(std::uint32_t vk) { return vk == 0x10 || vk == 0xA0 || vk == 0xA1; }

}  // namespace

std::shared_ptr<SimDesktop> SimDesktop::create(std::shared_ptr<SimKeyboard> keyboard, async::VirtualTime* time,
                                               std::string own_image) {
  // The constructor is private, so the shared_ptr is built with new here rather than make_shared.
  std::shared_ptr<SimDesktop> desktop(new SimDesktop(keyboard, time));
  // Added first, so this program's process gets pid 1000 from the starting counter.
  desktop->own_pid_ = desktop->add_process(std::move(own_image));
  std::weak_ptr<SimDesktop> weak = desktop;
  // The listener holds only a weak_ptr, so the keyboard does not keep the desktop alive, and
  // events arriving after the desktop is gone are dropped.
  keyboard->set_listener([weak](const KeyEvent& e) {
    if (auto d = weak.lock()) d->on_key(e);
  });
  return desktop;
}

SimDesktop::SimDesktop(std::shared_ptr<SimKeyboard> keyboard, async::VirtualTime* time)
    : keyboard_(std::move(keyboard)), time_(time), clipboard_(std::make_shared<SimClipboard>(time)) {}

SimDesktop::Window* SimDesktop::live_locked(WindowHandle w) {
  auto it = windows_.find(w);
  return it == windows_.end() || !it->second.alive ? nullptr : &it->second;
}

const SimDesktop::Window* SimDesktop::live_locked(WindowHandle w) const {
  auto it = windows_.find(w);
  return it == windows_.end() || !it->second.alive ? nullptr : &it->second;
}

// ---- Foreground -----------------------------------------------------------------------

WindowHandle SimDesktop::foreground_window() {
  std::lock_guard lock(mu_);
  return foreground_;
}

bool SimDesktop::is_window(WindowHandle window) {
  std::lock_guard lock(mu_);
  return live_locked(window) != nullptr;
}

std::string SimDesktop::class_name(WindowHandle window) {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  return w ? w->spec.class_name : std::string();
}

std::string SimDesktop::window_title(WindowHandle window) {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  return w ? w->spec.title : std::string();
}

WindowOwner SimDesktop::window_owner(WindowHandle window) {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  return w ? WindowOwner{w->thread, w->pid} : WindowOwner{};
}

Result<std::string> SimDesktop::process_image_path(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return fail("Failed to open the process: no such process");
  // A process added without an image path exists but cannot be queried, which gives a different
  // error from an unknown pid.
  if (!it->second.image) return fail("Failed to query the process image: access denied");
  return *it->second.image;
}

bool SimDesktop::set_foreground(WindowHandle window) {
  std::lock_guard lock(mu_);
  // Every request is logged before any check, even for a closed or unknown window.
  requests_.push_back(window);
  if (!live_locked(window)) return false;
  switch (policy_) {
    case FocusPolicy::Grant:
      break;
    case FocusPolicy::RequireAlt:
      // alt_ follows the Alt events seen by on_key, so the request succeeds only while the
      // keyboard holds Alt down.
      if (!alt_) return false;
      break;
    case FocusPolicy::Refuse:
      return false;
    case FocusPolicy::Ignore:
      return true;
  }
  bring_forward_locked(window);
  return true;
}

void SimDesktop::bring_to_top(WindowHandle) {}

std::uint32_t SimDesktop::current_thread_id() { return kOwnThread; }

bool SimDesktop::attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) {
  std::lock_guard lock(mu_);
  attach_calls_.push_back({from, to, attach});
  // The call is logged even when refused; attaching a thread to itself or involving thread 0
  // always fails.
  return !refuse_attach_ && from != to && from != 0 && to != 0;
}

std::optional<GuiThreadInfo> SimDesktop::gui_thread_info(std::uint32_t thread_id) {
  std::lock_guard lock(mu_);
  if (fail_thread_info_) return std::nullopt;
  GuiThreadInfo info;
  bool known = false;
  // The active window is the thread's most recently activated live window; if the thread has live
  // windows but none were activated, active and focus keep their defaults.
  for (auto it = activations_.rbegin(); it != activations_.rend(); ++it) {
    const Window* w = live_locked(*it);
    if (!w || w->thread != thread_id) continue;
    info.active = info.focus = *it;
    break;
  }
  for (const auto& [handle, w] : windows_) known = known || (w.alive && w.thread == thread_id);
  // A thread owning no live window gives none.
  if (!known) return std::nullopt;
  if (menu_mode_.count(thread_id)) info.flags |= kGuiInMenuMode;
  // An override set with set_thread_focus replaces the focus only while that window is alive.
  if (auto it = thread_focus_.find(thread_id); it != thread_focus_.end() && live_locked(it->second)) {
    info.focus = it->second;
  }
  return info;
}

std::vector<WindowHandle> SimDesktop::top_level_windows() {
  std::lock_guard lock(mu_);
  std::vector<WindowHandle> out;
  auto take = [&](WindowHandle h) {
    const Window* w = live_locked(h);
    if (w && w->spec.parent == 0 && std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  };
  // Recently activated windows come first, newest first, then every other live top-level window in
  // handle order; hidden windows are kept and child windows skipped.
  for (auto it = activations_.rbegin(); it != activations_.rend(); ++it) take(*it);
  for (const auto& entry : windows_) take(entry.first);
  return out;
}

bool SimDesktop::is_visible(WindowHandle window) {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  // A window hidden by Escape is not visible even though its spec says it is.
  return w && w->spec.visible && !w->hidden;
}

bool SimDesktop::is_tool_window(WindowHandle window) {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  return w && w->spec.tool_window;
}

std::optional<WindowRect> SimDesktop::window_rect(WindowHandle window) {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  if (!w) return std::nullopt;
  return w->spec.rect;
}

WindowHandle SimDesktop::root_window(WindowHandle window) {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  // Walks up the parent chain; if the window or any ancestor is closed or unknown, the answer is
  // 0.
  while (w && w->spec.parent != 0) {
    window = w->spec.parent;
    w = live_locked(window);
  }
  return w ? window : 0;
}

bool SimDesktop::is_process_elevated(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  auto it = processes_.find(pid);
  return it != processes_.end() && it->second.elevated;
}

// ---- building ---------------------------------------------------------------------------

std::uint32_t SimDesktop::add_process(std::optional<std::string> image_path, bool elevated) {
  std::lock_guard lock(mu_);
  const std::uint32_t pid = next_pid_;
  // Pids go up in steps of four: 1000, 1004, 1008 and so on.
  next_pid_ += 4;
  processes_[pid] = Process{std::move(image_path), elevated};
  return pid;
}

void SimDesktop::set_process_elevated(std::uint32_t pid, bool elevated) {
  std::lock_guard lock(mu_);
  // operator[] creates an entry for an unknown pid, and that entry has no image path.
  processes_[pid].elevated = elevated;
}

void SimDesktop::set_thread_focus(std::uint32_t thread_id, WindowHandle window) {
  std::lock_guard lock(mu_);
  thread_focus_[thread_id] = window;
}

// Any other process's GUI thread is pid + 1, so pid 1004 runs on thread 1005; the pid is not
// checked.
std::uint32_t SimDesktop::thread_of(std::uint32_t pid) const { return pid == own_pid_ ? kOwnThread : pid + 1; }

WindowHandle SimDesktop::add_window(std::uint32_t pid, SimWindowSpec spec) {
  std::lock_guard lock(mu_);
  const WindowHandle handle = next_window_;
  // Handles start at 0x10010 and go up by 0x10, so map order is creation order.
  next_window_ += 0x10;
  Window w;
  w.pid = pid;
  w.thread = spec.thread_id != 0 ? spec.thread_id : thread_of(pid);
  w.spec = std::move(spec);
  // A new window is not activated; it becomes foreground only through activate or an accepted
  // set_foreground.
  windows_[handle] = std::move(w);
  return handle;
}

void SimDesktop::bring_forward_locked(WindowHandle w) {
  Window* win = live_locked(w);
  if (!win) return;
  win->hidden = false;
  foreground_ = w;
  // Erasing first keeps each handle at most once in the activation list.
  std::erase(activations_, w);
  activations_.push_back(w);
}

void SimDesktop::fall_back_locked() {
  foreground_ = 0;
  for (auto it = activations_.rbegin(); it != activations_.rend(); ++it) {
    const Window* w = live_locked(*it);
    // Hidden windows are skipped; if none is left, the foreground becomes 0.
    if (w && !w->hidden) {
      foreground_ = *it;
      return;
    }
  }
}

void SimDesktop::activate(WindowHandle window) {
  std::lock_guard lock(mu_);
  bring_forward_locked(window);
}

void SimDesktop::close_window(WindowHandle window) {
  std::lock_guard lock(mu_);
  Window* w = live_locked(window);
  if (!w) return;
  w->alive = false;
  std::erase(activations_, window);
  if (foreground_ == window) fall_back_locked();
}

void SimDesktop::set_menu_mode(WindowHandle window, bool on) {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  if (!w) return;
  if (on) {
    // Menu mode belongs to the thread, so it covers all of that thread's windows.
    menu_mode_.insert(w->thread);
  } else {
    menu_mode_.erase(w->thread);
  }
}

bool SimDesktop::in_menu_mode(WindowHandle window) const {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  return w && menu_mode_.count(w->thread) > 0;
}

void SimDesktop::set_focus_policy(FocusPolicy policy) {
  std::lock_guard lock(mu_);
  policy_ = policy;
}

void SimDesktop::refuse_attachments(bool refuse) {
  std::lock_guard lock(mu_);
  refuse_attach_ = refuse;
}

void SimDesktop::fail_thread_info(bool fail) {
  std::lock_guard lock(mu_);
  fail_thread_info_ = fail;
}

// ---- text and keys ----------------------------------------------------------------------

std::string SimDesktop::text(WindowHandle window) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(window);
  // Uses find rather than live_locked, so a closed window's text is still returned.
  return it == windows_.end() ? std::string() : to_utf8(it->second.text);
}

void SimDesktop::set_text(WindowHandle window, std::string_view text) {
  std::lock_guard lock(mu_);
  if (Window* w = live_locked(window)) {
    w->text = to_utf16(text);
    // The undo history is cleared, so Ctrl+Z cannot step back past this text.
    w->anchor = w->caret = w->text.size();
    w->edits.clear();
  }
}

bool SimDesktop::select(WindowHandle window, std::string_view part) {
  std::lock_guard lock(mu_);
  Window* w = live_locked(window);
  if (!w || part.empty()) return false;
  const std::u16string units = to_utf16(part);
  // The search is over UTF-16 units, and only the first match is used.
  const std::size_t at = w->text.find(units);
  if (at == std::u16string::npos) return false;
  w->anchor = at;
  w->caret = at + units.size();
  return true;
}

std::optional<SimDesktop::TextState> SimDesktop::text_state(WindowHandle window) const {
  std::lock_guard lock(mu_);
  const Window* w = live_locked(window);
  if (!w) return std::nullopt;
  const std::size_t lo = std::min(w->anchor, w->caret);
  const std::size_t hi = std::max(w->anchor, w->caret);
  std::size_t caret_chars = 0;
  // Low surrogates are not counted: with text "a" plus U+1F600 and the caret after both (3 units),
  // the caret is 2 characters.
  for (std::size_t i = 0; i < w->caret; ++i) caret_chars += w->text[i] >= 0xDC00 && w->text[i] < 0xE000 ? 0 : 1;
  return TextState{to_utf8(w->text), to_utf8(std::u16string_view(w->text).substr(lo, hi - lo)), caret_chars};
}

std::vector<SimKeyRecord> SimDesktop::key_log() const {
  std::lock_guard lock(mu_);
  return key_log_;
}

std::vector<WindowHandle> SimDesktop::foreground_requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<SimAttachCall> SimDesktop::attach_calls() const {
  std::lock_guard lock(mu_);
  return attach_calls_;
}

void SimDesktop::clear_logs() {
  std::lock_guard lock(mu_);
  key_log_.clear();
  requests_.clear();
  attach_calls_.clear();
}

void SimDesktop::type_locked(Window& w, std::u16string_view chars) {
  const std::size_t lo = std::min(w.anchor, w.caret);
  const std::size_t hi = std::max(w.anchor, w.caret);
  // The edit keeps the start, the inserted length and the removed units, which is enough for
  // Ctrl+Z to reverse it.
  w.edits.push_back({lo, chars.size(), w.text.substr(lo, hi - lo)});
  w.text.replace(lo, hi - lo, chars);
  w.anchor = w.caret = lo + chars.size();
}

void SimDesktop::on_key(const KeyEvent& e) {
  std::lock_guard lock(mu_);
  // Modifier state follows both presses and releases, even when no window has the foreground.
  if (is_ctrl(e.vk)) ctrl_ = e.is_down;
  if (is_alt(e.vk)) alt_ = e.is_down;
  if (is_shift(e.vk)) shift_ = e.is_down;
  // Every event is logged before any editing, releases and events with no foreground included.
  key_log_.push_back({e, foreground_, time_ ? time_->now_ms() : 0});
  Window* w = live_locked(foreground_);
  if (!w || !e.is_down) return;
  const std::uint32_t vk = e.vk;
  if (vk == kVkPacket) {
    // Each packet carries one UTF-16 unit in its scan code, so a character above U+FFFF takes two
    // events, one per surrogate.
    const char16_t unit = static_cast<char16_t>(e.scan_code);
    type_locked(*w, std::u16string_view(&unit, 1));
  } else if (vk == 0x0D) {
    type_locked(*w, u"\n");
  } else if (vk == 0x08) {
    if (w->anchor == w->caret) {  // nothing selected: the character before the caret
      if (w->caret == 0) return;
      std::size_t cut = w->caret - 1;
      // If the unit before the caret ends a surrogate pair, both units are removed.
      if (cut > 0 && w->text[cut] >= 0xDC00 && w->text[cut] < 0xE000 && w->text[cut - 1] >= 0xD800 &&
          w->text[cut - 1] < 0xDC00) {
        --cut;
      }
      w->anchor = cut;
    }
    // Removal goes through type_locked with empty text, so it is recorded and Ctrl+Z restores it;
    // with a selection, the selection is removed.
    type_locked(*w, u"");
  } else if (vk == 0x1B) {
    // An active menu mode swallows the Escape; only without one can the window hide.
    if (menu_mode_.erase(w->thread) > 0) return;
    if (w->spec.closes_on_escape) {
      w->hidden = true;
      // The hidden window stays alive; activate brings it back and unhides it.
      std::erase(activations_, foreground_);
      fall_back_locked();
    }
  } else if (ctrl_ && vk == 0x56) {
    // Reads the clipboard content directly, so scripted clipboard failures do not apply, and
    // nothing is pasted when there is no text.
    if (auto pasted = clipboard_->content().text) type_locked(*w, to_utf16(*pasted));
  } else if (ctrl_ && vk == 0x5A) {
    if (w->edits.empty()) return;
    Edit last = std::move(w->edits.back());
    w->edits.pop_back();
    w->text.replace(last.at, last.inserted, last.removed);
    // Typing "a" at the end of "xyz" records {3, 1, ""}; undo removes that one unit and leaves the
    // caret at 3.
    w->anchor = w->caret = last.at + last.removed.size();
  } else if (!ctrl_ && !alt_) {
    char16_t c = 0;
    // Without Shift, a letter is lowercased by adding 0x20, so 0x41 becomes 'a'; with Shift, the
    // code itself is the capital.
    if (vk >= 0x41 && vk <= 0x5A) c = static_cast<char16_t>(shift_ ? vk : vk + 0x20);
    // Digits and the space bar type their own code; any other key types nothing.
    if ((vk >= 0x30 && vk <= 0x39) || vk == 0x20) c = static_cast<char16_t>(vk);
    if (c != 0) type_locked(*w, std::u16string_view(&c, 1));
  }
}

}  // namespace dikto::platform::sim
