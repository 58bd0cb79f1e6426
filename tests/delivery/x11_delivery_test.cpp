// Delivery end to end on a private X server: keystrokes typed into xterm, and a
// paste that another X client receives from our clipboard, after which the
// clipboard holds its earlier content again.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/async/runtime.hpp"
#include "delivery/injection.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "support/x11/x_clients.hpp"
#include "support/x_tools.hpp"
#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#undef Status

// g++ 12 warns falsely inside Asio when a task's result is a Result<void>.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace dikto::delivery {
namespace {

using dikto::testing::have_program;
using dikto::testing::run_x_tool;
using Clock = std::chrono::steady_clock;

Display* connect(const std::string& display) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Display* d = XOpenDisplay(display.c_str())) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
  }
  return nullptr;
}

// The first viewable top-level window whose class is `window_class`.
Window find_window(Display* d, const char* window_class) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = None;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    XClassHint hint{};
    if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (XGetClassHint(d, children[i], &hint)) {
      if (hint.res_class && std::string(hint.res_class) == window_class) found = children[i];
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
  }
  if (children) XFree(children);
  return found;
}

class X11DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = dikto::testing::Xvfb::start();
    if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
    server.emplace(std::move(*xvfb));
    auto keyboard = platform::x11::X11Keyboard::open(server->display());
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto clipboard = platform::x11::open_clipboard(server->display());
    ASSERT_TRUE(clipboard) << clipboard.error();
    services.make_synth = [kb = *keyboard] { return kb->synth(); };
    services.clipboard = *clipboard;
    d = connect(server->display());
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
  }

  Status deliver(std::string text, config::InjectionMethod method) {
    config::FormattingConfig formatting;
    formatting.injection_method = method;
    formatting.keystroke_delay_ms = 0;
    return runtime.spawn_future(inject_text(services, text, formatting)).get();
  }

  std::optional<dikto::testing::Xvfb> server;
  DeliveryDesktop services;
  Display* d = nullptr;
  async::Runtime runtime{async::Runtime::Options{1, 2}};
};

TEST_F(X11DeliveryTest, KeystrokesReachXterm) {
  if (!have_program("xterm")) GTEST_SKIP() << "xterm is not installed (scripts/setup installs it)";
  const auto dir = std::filesystem::temp_directory_path() / ("dikto-xterm-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "typed.txt";
  auto xterm = dikto::testing::start_x_client(
      server->display(), {"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                          "cat > '" + file.string() + "'"});
  ASSERT_TRUE(xterm) << xterm.error();
  Window window = None;
  for (auto until = Clock::now() + std::chrono::seconds(10); window == None && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window = find_window(d, "XTerm");
  }
  ASSERT_NE(window, None) << "xterm did not show its window";
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);

  ASSERT_TRUE(deliver("h\xC3\xA9llo\nw\xC3\xB6rld", config::InjectionMethod::Keystrokes));
  {
    auto synth = Synthesizer::create(services.make_synth);
    ASSERT_TRUE(synth);
    for (int i = 0; i < 2; ++i) {  // end the line, then the input
      ASSERT_TRUE(synth->press(VK_CONTROL));
      ASSERT_TRUE(synth->click(0x44));  // D
      ASSERT_TRUE(synth->release(VK_CONTROL));
    }
  }
  auto status = dikto::testing::wait_for_exit(*xterm, 10000);
  if (!status) kill(*xterm, SIGKILL);
  ASSERT_TRUE(status) << "xterm did not end after the end of input";
  std::ifstream in(file, std::ios::binary);
  std::stringstream typed;
  typed << in.rdbuf();
  EXPECT_EQ(typed.str(), "h\xC3\xA9llo\nw\xC3\xB6rld");
  std::filesystem::remove_all(dir);
}

TEST_F(X11DeliveryTest, PasteReachesAnotherClientAndTheClipboardComesBack) {
  if (!have_program("xclip")) GTEST_SKIP() << "xclip is not installed (scripts/setup installs it)";
  // xclip -i takes the clipboard in a background process, after it returned.
  const std::uint64_t before = services.clipboard->change_count();
  ASSERT_TRUE(run_x_tool(server->display(), {"xclip", "-i", "-selection", "clipboard"}, "earlier", false));
  for (int i = 0; i < 200 && services.clipboard->change_count() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(services.clipboard->text(), "earlier");
  dikto::testing::PastingClient client(server->display(), "Paster");
  ASSERT_TRUE(client.ok());
  client.focus();

  ASSERT_TRUE(deliver("dictated \xE2\x9C\x93", config::InjectionMethod::Clipboard));
  EXPECT_EQ(client.pasted(), std::vector<std::string>{"dictated \xE2\x9C\x93"});
  EXPECT_EQ(run_x_tool(server->display(), {"xclip", "-o", "-selection", "clipboard"}), "earlier");
}

// Characters the keyboard layout lacks are typed on spare key codes given
// their keysym for the time. A client looks a key up when it handles the
// event, which may be well after the key was sent: every character must still
// read right then, capitals included, in a text with more such characters than
// there are spare codes, run after run.
TEST_F(X11DeliveryTest, CharactersOffTheLayoutAllArrive) {
  std::string text;
  const char* words[] = {"Øre", "Æble", "öäüß", "éèê", "ñçøåæ", "€5", "œğŁĞŒ", "Привет", "αβγΔ", "ØÅÉ"};
  for (int i = 0; text.size() < 600; ++i) text += std::string(words[i % std::size(words)]) + " ";
  for (int lag_ms : {0, 1}) {
    dikto::testing::TypingRecorder recorder(server->display(), "Recorder", lag_ms);
    ASSERT_TRUE(recorder.ok());
    recorder.focus();
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE(::testing::Message() << "lag " << lag_ms << " ms, run " << run);
      recorder.clear();
      ASSERT_TRUE(deliver(text, config::InjectionMethod::Keystrokes));
      EXPECT_EQ(recorder.wait_for(text.size(), 20000), text);
    }
  }
}

}  // namespace
}  // namespace dikto::delivery
