/*
 * Each helper opens its own Xlib connection to the named display, as a separate program would.
 * give_focus, find_window and press_keys connect, act, sync and disconnect; XClientWindow keeps a
 * connection and a mapped window, and each derived class starts the event thread from its
 * constructor and handles events on that thread through handle(). TypingRecorder turns key presses
 * into text, PastingClient fetches the clipboard on Ctrl+V, and TkTextWindow runs a wish process
 * whose text widget is read back through a file it rewrites.
 */
#include "support/x11/x_clients.hpp"

#include "core/text.hpp"
#include "support/x_tools.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace dikto::testing {
namespace {

Display* connect(const std::string& display) {
  // Up to five tries with waits of 10, 20, 40, 80 and 160 ms, about 310 ms in all, for a server
  // that is still starting.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Display* d = XOpenDisplay(display.c_str())) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
  }
  return nullptr;
}

// The character of a keysym: Latin-1 and Unicode keysyms, and Return; 0 for
// the others (modifiers, keys without a keysym).
char32_t keysym_char(KeySym sym) {
  if (sym == XK_Return) return U'\n';
  // Keysyms 0x20 to 0x7E and 0xA0 to 0xFF equal their Latin-1 code points; Unicode keysyms are the
  // code point plus 0x01000000, so 0x010020AC gives U+20AC.
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<char32_t>(sym);
  if (sym == XK_EuroSign) return U'\u20AC';
  if (sym >= 0x01000100 && sym <= 0x0110FFFF) return static_cast<char32_t>(sym - 0x01000000);
  return 0;
}

}  // namespace

void give_focus(const std::string& display, unsigned long window) {
  Display* d = connect(display);
  if (!d) return;
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  // Xlib takes format 32 property data as an array of long, so the window id is widened to long
  // first.
  const long value = static_cast<long>(window);
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  // Synced before closing so the server has handled both requests when the call returns.
  XSync(d, False);
  XCloseDisplay(d);
}

unsigned long find_window(const std::string& display, const std::string& window_class, int timeout_ms) {
  Display* d = connect(display);
  if (!d) return 0;
  Window found = None;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Only viewable direct children of the root are checked, and the tree is read again every 20 ms
  // until a match or the deadline.
  while (found == None && std::chrono::steady_clock::now() < until) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        XClassHint hint{};
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (XGetClassHint(d, children[i], &hint)) {
          if (hint.res_class && window_class == hint.res_class) found = children[i];
          // XGetClassHint allocates both strings, so each is freed whether or not it matched.
          XFree(hint.res_name);
          XFree(hint.res_class);
        }
      }
      if (children) XFree(children);
    }
    if (found == None) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(d);
  return found;
}

bool press_keys(const std::string& display, const std::vector<unsigned long>& keysyms, bool down) {
  Display* d = connect(display);
  if (!d) return false;
  // All events go out in one pass, so keys pressed together stay held until a later call with down
  // false releases them.
  for (const unsigned long sym : keysyms) XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

XClientWindow::XClientWindow(const std::string& display, const std::string& window_class) : display_(connect(display)) {
  if (!display_) return;
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>(window_class.c_str()), const_cast<char*>(window_class.c_str())};
  // The class is set before mapping so find_window can match the window as soon as it shows.
  XSetClassHint(display_, window_, &hint);
  // StructureNotifyMask delivers the MapNotify awaited below; KeyPressMask delivers the key
  // presses handed to handle().
  XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
  XMapWindow(display_, window_);
  XEvent ev;
  // Blocks, with no timeout, until the window is mapped, so window() refers to a shown window.
  do {
    XNextEvent(display_, &ev);
  } while (ev.type != MapNotify);
}

XClientWindow::~XClientWindow() {
  stop();
  if (display_) XCloseDisplay(display_);
}

void XClientWindow::focus() { give_focus(DisplayString(display_), window_); }

void XClientWindow::start() {
  // Called from the derived constructors rather than here, because handle() is pure virtual until
  // the derived object is complete.
  if (display_) thread_ = std::thread([this] { run(); });
}

void XClientWindow::stop() {
  // Derived destructors call this first so the thread is joined before their members go; the base
  // destructor's second call finds nothing to join.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void XClientWindow::run() {
  while (!stop_) {
    // With no queued event the thread waits on the connection's socket for at most 20 ms, so stop_
    // is seen within about that time.
    if (XPending(display_) == 0) {
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, 20);
      continue;
    }
    XEvent ev;
    XNextEvent(display_, &ev);
    if (ev.type == MappingNotify) {
      // Keeps this connection's keyboard mapping current after the server's mapping changes, so
      // later lookups use the new mapping.
      XRefreshKeyboardMapping(&ev.xmapping);
    } else {
      handle(&ev);
    }
  }
}

TypingRecorder::TypingRecorder(const std::string& display, const std::string& window_class, int lag_ms)
    : XClientWindow(display, window_class), lag_ms_(lag_ms) {
  if (!display_) return;
  // Loads the keyboard description now, as toolkits do when they start: Xlib
  // keeps it up to date from then on.
  XKeyEvent probe{};
  probe.type = KeyPress;
  probe.display = display_;
  probe.keycode = 38;
  char buf[8];
  // Only the side effect of the lookup matters and the buffer is discarded; it runs before
  // start(), so it never overlaps the event thread on this connection.
  XLookupString(&probe, buf, sizeof buf, nullptr, nullptr);
  start();
}

TypingRecorder::~TypingRecorder() { stop(); }

void TypingRecorder::handle(void* event) {
  auto* ev = static_cast<XEvent*>(event);
  if (ev->type != KeyPress) return;
  // The pause comes before the lookup, so a mapping change made meanwhile applies to this key.
  if (lag_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lag_ms_));
  char buf[32];
  KeySym sym = NoSymbol;
  XLookupString(&ev->xkey, buf, sizeof buf, &sym, nullptr);
  const char32_t c = keysym_char(sym);
  // Keys with no character, such as modifiers, add nothing.
  if (c == 0) return;
  std::lock_guard lock(mu_);
  text::append_utf8(text_, c);
}

std::string TypingRecorder::text() {
  std::lock_guard lock(mu_);
  return text_;
}

void TypingRecorder::clear() {
  std::lock_guard lock(mu_);
  text_.clear();
}

std::string TypingRecorder::wait_for(std::size_t bytes, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Polls every 10 ms and returns what is held even on timeout, so the caller can compare it with
  // what it expected.
  while (text().size() < bytes && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text();
}

PastingClient::PastingClient(const std::string& display, const std::string& window_class)
    : XClientWindow(display, window_class) {
  start();
}

PastingClient::~PastingClient() { stop(); }

void PastingClient::handle(void* event) {
  auto* ev = static_cast<XEvent*>(event);
  const Atom property = XInternAtom(display_, "PASTED", False);
  // Index 0 reads the key's unshifted keysym, and only Control must be in the state; other
  // modifiers may be held too.
  if (ev->type == KeyPress && XLookupKeysym(&ev->xkey, 0) == XK_v && (ev->xkey.state & ControlMask)) {
    // The clipboard owner is asked to store the text in the PASTED property of this window; its
    // SelectionNotify arrives later on this same loop.
    XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False), XInternAtom(display_, "UTF8_STRING", False),
                      property, window_, ev->xkey.time);
    XFlush(display_);
  } else if (ev->type == SelectionNotify && ev->xselection.property != None) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // Up to 1<<20 32-bit units are read, and delete True removes the property so each paste starts
    // clear; for 8-bit data, items is the byte count.
    XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                       &data);
    std::lock_guard lock(mu_);
    pasted_.emplace_back(data ? reinterpret_cast<char*>(data) : "", items);
    if (data) XFree(data);
  }
}

std::vector<std::string> PastingClient::pasted() {
  std::lock_guard lock(mu_);
  return pasted_;
}

}  // namespace dikto::testing

namespace dikto::testing {
namespace {

// The widget takes the focus of its window; every 20 ms what it holds is
// written to the file named by the first argument when it changed.
constexpr const char* kTkScript = R"(text .t
pack .t
focus -force .t
set shown ""
proc save {} {
  global shown argv
  set now [.t get 1.0 end-1c]
  if {$now ne $shown} {
    set f [open [lindex $argv 0].part w]
    fconfigure $f -encoding utf-8 -translation lf
    puts -nonewline $f $now
    close $f
    file rename -force [lindex $argv 0].part [lindex $argv 0]
    set shown $now
  }
  after 20 save
}
save
)";

}  // namespace

TkTextWindow::TkTextWindow(const std::string& display) : display_(display) {
  if (!have_program("wish")) {
    error_ = "wish (Tk) is not installed (scripts/setup installs it)";
    return;
  }
  // The pid and this object's address keep the directory apart across processes and instances.
  dir_ = std::filesystem::temp_directory_path() / ("dikto-tk-" + std::to_string(getpid()) + "-" +
                                                   std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::filesystem::create_directories(dir_);
  // Tk names the window's class after the script.
  const auto script = dir_ / "diktotk";
  // The temporary stream closes at the end of the statement, so the script is complete before wish
  // reads it.
  std::ofstream(script) << kTkScript;
  // env gives wish alone a UTF-8 locale; the text file's path is the script's first argument.
  auto pid = start_x_client(display, {"env", "LC_ALL=C.UTF-8", "wish", script.string(), (dir_ / "text").string()});
  if (!pid) {
    error_ = pid.error();
    return;
  }
  pid_ = *pid;
  // Tk capitalizes the first letter of the script name for the class, hence Diktotk.
  window_ = find_window(display, "Diktotk");
  if (window_ == 0) error_ = "the Tk window did not show";
}

TkTextWindow::~TkTextWindow() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // SIGKILL follows only when SIGTERM did not end it within 5 s; either way the process is
    // reaped.
    if (!wait_for_exit(pid_, 5000)) {
      kill(pid_, SIGKILL);
      wait_for_exit(pid_, 5000);
    }
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string TkTextWindow::wait_for(std::size_t bytes, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string held;
  while (true) {
    // The script writes only once the widget's text differs from what it last wrote, replacing the
    // file by renaming a finished .part file, so each read sees one whole version; before the
    // first write the file is missing and held is empty.
    std::ifstream in(dir_ / "text", std::ios::binary);
    held.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (held.size() >= bytes || std::chrono::steady_clock::now() >= until) return held;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace dikto::testing
