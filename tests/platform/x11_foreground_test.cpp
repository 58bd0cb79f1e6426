// The X11 foreground on a private X server, where the test plays the window
// manager: it names the active window and receives the activation requests.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/linux/x11_keyboard.hpp"
#include "support/x11/x_clients.hpp"
#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace dikto::platform::x11 {
namespace {

// Through its own Xlib connection, wm, the test acts as the window manager: it creates the windows
// and writes the root properties that the foreground reads.
class X11ForegroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = dikto::testing::Xvfb::start();
    if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
    server.emplace(std::move(*xvfb));
    auto keyboard = X11Keyboard::open(server->display());
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto fg = (*keyboard)->foreground();
    ASSERT_TRUE(fg) << fg.error();
    foreground = *fg;
    // The connection is retried five times, with sleeps of 10, 20, 40, 80 and 160 ms, so a server
    // still starting gets about 310 ms in all.
    for (int attempt = 0; attempt < 5 && !wm; ++attempt) {
      wm = XOpenDisplay(server->display().c_str());
      if (!wm) std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
    }
    ASSERT_NE(wm, nullptr);
  }
  void TearDown() override {
    if (wm) XCloseDisplay(wm);
  }

  // pid: the _NET_WM_PID to name, none when negative.
  Window make_window(const char* title, const char* window_class, long pid) {
    // Each window is 100 by 100 at the origin with no border. It is mapped and synced before
    // returning, so the foreground sees it at once.
    const Window w = XCreateSimpleWindow(wm, DefaultRootWindow(wm), 0, 0, 100, 100, 0, 0, 0);
    XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(window_class)};
    XSetClassHint(wm, w, &hint);
    XChangeProperty(wm, w, XInternAtom(wm, "_NET_WM_NAME", False), XInternAtom(wm, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
    // The pid is written as one 32-bit CARDINAL, which Xlib reads from a long.
    if (pid >= 0) {
      XChangeProperty(wm, w, XInternAtom(wm, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XMapWindow(wm, w);
    XSync(wm, False);
    return w;
  }
  void activate(Window w) {
    // _NET_ACTIVE_WINDOW is a root property, and writing it is how this test, as window manager,
    // makes a window active.
    const long value = static_cast<long>(w);
    XChangeProperty(wm, DefaultRootWindow(wm), XInternAtom(wm, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(wm, False);
  }

  std::optional<dikto::testing::Xvfb> server;
  std::shared_ptr<Foreground> foreground;
  Display* wm = nullptr;
};

TEST_F(X11ForegroundTest, DescribesTheActiveWindow) {
  // No active window has been named yet, so the foreground gives 0 and no window record.
  EXPECT_EQ(foreground->foreground_window(), 0u);
  EXPECT_FALSE(foreground->window().has_value());

  const Window w = make_window("T\xC3\xABst window", "DiktoTest", getpid());
  activate(w);
  EXPECT_EQ(foreground->foreground_window(), w);
  EXPECT_TRUE(foreground->is_window(w));
  EXPECT_EQ(foreground->class_name(w), "DiktoTest");
  EXPECT_EQ(foreground->window_title(w), "T\xC3\xABst window");
  const auto pid = static_cast<std::uint32_t>(getpid());
  // The window's _NET_WM_PID is this process, so the owner holds this pid in both of its fields.
  EXPECT_EQ(foreground->window_owner(w), (WindowOwner{pid, pid}));
  auto window = foreground->window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->window_class, "DiktoTest");
  EXPECT_EQ(window->process_id, pid);
  auto image = foreground->process_image_path(pid);
  ASSERT_TRUE(image);
  // The image path of this process is the test binary, whose path contains test_platform.
  EXPECT_NE(image->find("test_platform"), std::string::npos);

  auto info = foreground->gui_thread_info(pid);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->flags, 0u);  // never in a menu loop
  // attach_thread_input is expected to fail for threads 1 and 2 here.
  EXPECT_FALSE(foreground->attach_thread_input(1, 2, true));

  XDestroyWindow(wm, w);
  XSync(wm, False);
  // Once destroyed, the window is no window, window 0 is none either, and its class reads as
  // empty.
  EXPECT_FALSE(foreground->is_window(w));
  EXPECT_FALSE(foreground->is_window(0));
  EXPECT_EQ(foreground->class_name(w), "");
}

// A client may write any bytes into its title and class: they are read as
// text, with U+FFFD for the bytes that are not UTF-8.
TEST_F(X11ForegroundTest, TitlesAndClassesThatAreNotUtf8AreReadWithReplacementCharacters) {
  const Window w = make_window("Caf\xE9 \xFF window", "Dikto\xFFTest", getpid());
  // Each invalid byte becomes one three-byte replacement character in the result.
  EXPECT_EQ(foreground->window_title(w), "Caf\xEF\xBF\xBD \xEF\xBF\xBD window");
  EXPECT_EQ(foreground->class_name(w), "Dikto\xEF\xBF\xBDTest");

  // Without _NET_WM_NAME: WM_NAME, which a client may also declare UTF-8.
  const Window old_style = XCreateSimpleWindow(wm, DefaultRootWindow(wm), 0, 0, 100, 100, 0, 0, 0);
  // The title holds a lead byte with no continuation. This window has no _NET_WM_NAME, so
  // window_title must fall back to WM_NAME and still replace the broken byte.
  const std::string title = "Old \xC3 style";
  XChangeProperty(wm, old_style, XA_WM_NAME, XInternAtom(wm, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XSync(wm, False);
  EXPECT_EQ(foreground->window_title(old_style), "Old \xEF\xBF\xBD style");
}

TEST_F(X11ForegroundTest, EnumeratesTopLevelWindows) {
  const Window shown = XCreateSimpleWindow(wm, DefaultRootWindow(wm), 10, 20, 300, 200, 0, 0, 0);
  const Window hidden = XCreateSimpleWindow(wm, DefaultRootWindow(wm), 0, 0, 50, 50, 0, 0, 0);
  const Window child = XCreateSimpleWindow(wm, shown, 5, 5, 40, 30, 0, 0, 0);
  XMapWindow(wm, shown);
  XMapWindow(wm, child);
  // hidden is never mapped, and child lies inside shown rather than on the root.
  XSync(wm, False);

  // Without a window manager's list: the root's children, topmost first.
  const std::vector<WindowHandle> tops = foreground->top_level_windows();
  // at gives a window's index in tops, or tops.size() when the window is not listed.
  const auto at = [&](Window w) { return std::find(tops.begin(), tops.end(), w) - tops.begin(); };
  ASSERT_LT(at(shown), static_cast<long>(tops.size()));
  EXPECT_LT(at(hidden), at(shown));  // created later, so above
  // child is not a child of the root, so it is not listed.
  EXPECT_EQ(at(child), static_cast<long>(tops.size()));

  EXPECT_TRUE(foreground->is_visible(shown));
  EXPECT_FALSE(foreground->is_visible(hidden));
  // Rectangles run left, top, right, bottom: 10 + 300 = 310 and 20 + 200 = 220.
  EXPECT_EQ(foreground->window_rect(shown), (WindowRect{10, 20, 310, 220}));
  // child's rectangle is in root coordinates: its offset of 5,5 is added to shown's 10,20, giving
  // 15,25, and its 40 by 30 size gives 55,55.
  EXPECT_EQ(foreground->window_rect(child), (WindowRect{15, 25, 55, 55}));
  // root_window walks up to the top-level window just below the root, so it is shown for both
  // child and shown.
  EXPECT_EQ(foreground->root_window(child), shown);
  EXPECT_EQ(foreground->root_window(shown), shown);

  // The window manager's stacking list, bottom to top on the root.
  const long stacking[] = {static_cast<long>(shown), static_cast<long>(hidden)};
  XChangeProperty(wm, DefaultRootWindow(wm), XInternAtom(wm, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(stacking), 2);
  XSync(wm, False);
  // Once the list is present it decides the order, reversed to topmost first: hidden, then shown.
  EXPECT_EQ(foreground->top_level_windows(), (std::vector<WindowHandle>{hidden, shown}));

  XDestroyWindow(wm, shown);
  XSync(wm, False);
  // A destroyed window is not visible, has no rectangle and has no top-level window.
  EXPECT_FALSE(foreground->is_visible(shown));
  EXPECT_EQ(foreground->window_rect(shown), std::nullopt);
  EXPECT_EQ(foreground->root_window(shown), 0u);
}

// Tool windows: a window type other than normal or dialog (the first type
// the window manager knows decides), or the skip-taskbar state.
TEST_F(X11ForegroundTest, ToolWindowsByTypeAndState) {
  // atoms interns each name and writes the names as an ATOM list on the window, in the order
  // given, then syncs.
  const auto atoms = [&](Window w, const char* property, std::vector<const char*> names) {
    std::vector<long> values;
    for (const char* name : names) values.push_back(static_cast<long>(XInternAtom(wm, name, False)));
    XChangeProperty(wm, w, XInternAtom(wm, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    XSync(wm, False);
  };
  const struct {
    const char* name;
    const char* property;
    std::vector<const char*> values;
    bool tool;
  } rows[] = {
      {"no type", nullptr, {}, false},
      {"normal", "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"}, false},
      {"dialog", "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"}, false},
      {"utility", "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"}, true},
      {"dock", "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"}, true},
      {"unknown, then normal", "_NET_WM_WINDOW_TYPE", {"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_NORMAL"},
       false},
      {"skip taskbar", "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}, true},
      {"other states", "_NET_WM_STATE", {"_NET_WM_STATE_MAXIMIZED_VERT"}, false},
  };
  // Each row gets a fresh window, and the row's property is added only when the row names one.
  for (const auto& row : rows) {
    const Window w = make_window(row.name, "Tool", 1);
    if (row.property) atoms(w, row.property, row.values);
    EXPECT_EQ(foreground->is_tool_window(w), row.tool) << row.name;
  }
  // Window 0 is not a tool window.
  EXPECT_FALSE(foreground->is_tool_window(0));
}

TEST_F(X11ForegroundTest, ElevationIsRunningAsRoot) {
  EXPECT_EQ(foreground->current_process_id(), static_cast<std::uint32_t>(getpid()));
  // Elevation follows whether the test runs with effective uid 0, and pid 0 reports not elevated.
  EXPECT_EQ(foreground->is_process_elevated(foreground->current_process_id()), geteuid() == 0);
  EXPECT_FALSE(foreground->is_process_elevated(0));
}

// A window that names no process (_NET_WM_PID) belongs to the process of the
// client that made it. Whoever runs that process, XTest keys reach it.
TEST_F(X11ForegroundTest, AWindowBelongsToTheProcessOfItsClient) {
  // The Tk window lives in another process that TkTextWindow starts; without it the test is
  // skipped.
  dikto::testing::TkTextWindow tk(server->display());
  if (!tk.error().empty()) GTEST_SKIP() << "No Tk window for this test: " << tk.error();
  struct Row {
    const char* name;
    Window window;
    std::uint32_t pid;
  } rows[] = {
      {"names its process", make_window("named", "Named", 4242), 4242},
      {"names none", make_window("unnamed", "Unnamed", -1), static_cast<std::uint32_t>(getpid())},
      {"a Tk window", static_cast<Window>(tk.window()), static_cast<std::uint32_t>(tk.pid())},
  };
  // The named pid 4242 is taken as given. The unnamed window belongs to this process, which made
  // it through wm, and the Tk window belongs to the Tk process.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(foreground->window_owner(row.window), (WindowOwner{row.pid, row.pid}));
  }
  auto image = foreground->process_image_path(static_cast<std::uint32_t>(tk.pid()));
  ASSERT_TRUE(image) << image.error();
  // The Tk process's image path contains wish.
  EXPECT_NE(image->find("wish"), std::string::npos) << *image;
  const auto pid = static_cast<std::uint32_t>(tk.pid());
  EXPECT_EQ(foreground->is_process_elevated(pid), geteuid() == 0);
  EXPECT_FALSE(foreground->shuts_out_input_to(pid));
}

TEST_F(X11ForegroundTest, AsksTheWindowManagerToActivate) {
  const Window w = make_window("target", "Target", 1);
  // Selecting SubstructureRedirectMask on the root makes wm receive the client messages sent to
  // the root with that mask, as a window manager does.
  XSelectInput(wm, DefaultRootWindow(wm), SubstructureRedirectMask);
  XSync(wm, False);
  // set_foreground reports success even though nothing here makes the window active; the test
  // checks only that the request is sent.
  EXPECT_TRUE(foreground->set_foreground(w));
  XEvent ev;
  bool asked = false;
  // Up to 100 rounds, 10 ms apart: each drains every pending event, looking for a
  // _NET_ACTIVE_WINDOW message for w with 2 in its first data word.
  for (int i = 0; i < 100 && !asked; ++i) {
    while (XPending(wm) > 0) {
      XNextEvent(wm, &ev);
      asked = asked || (ev.type == ClientMessage && ev.xclient.window == w &&
                        ev.xclient.message_type == XInternAtom(wm, "_NET_ACTIVE_WINDOW", False) &&
                        ev.xclient.data.l[0] == 2);
    }
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace dikto::platform::x11
