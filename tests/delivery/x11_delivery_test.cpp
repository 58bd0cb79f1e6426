// Delivery end to end on a private X server: keystrokes typed into xterm, Tk
// and small clients of our own, and a paste that another X client receives
// from our clipboard, after which the clipboard holds its earlier content
// again.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/async/runtime.hpp"
#include "delivery/context_capture.hpp"
#include "delivery/injection.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "support/x11/x_clients.hpp"
#include "support/x_tools.hpp"
#include "support/xvfb.hpp"

// g++ 12 warns falsely inside Asio when a task's result is a Result<void>.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace dikto::delivery {
namespace {

using dikto::testing::have_program;
using dikto::testing::run_x_tool;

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
    auto fg = (*keyboard)->foreground();
    ASSERT_TRUE(fg) << fg.error();
    services.make_synth = [kb = *keyboard] { return kb->synth(); };
    services.clipboard = *clipboard;
    foreground = *fg;
  }

  Status deliver(std::string text, config::InjectionMethod method) {
    config::FormattingConfig formatting;
    formatting.injection_method = method;
    formatting.keystroke_delay_ms = 0;
    return runtime.spawn_future(inject_text(services, text, formatting)).get();
  }

  std::optional<dikto::testing::Xvfb> server;
  DeliveryDesktop services;
  std::shared_ptr<platform::Foreground> foreground;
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
  const auto window = dikto::testing::find_window(server->display(), "XTerm");
  ASSERT_NE(window, 0u) << "xterm did not show its window";
  dikto::testing::give_focus(server->display(), window);
  // xterm runs as root, as this test does: on X nothing keeps our keys away
  // from it.
  EXPECT_EQ(foreground->foreground_window(), window);
  EXPECT_EQ(foreground->is_process_elevated(foreground->window_owner(window).process_id), geteuid() == 0);
  EXPECT_FALSE(is_foreground_elevated(*foreground));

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
// their keysym for the time. A client looks a key up when it reads the event,
// which may be well after the key was sent (and some before they took in the
// mapping change sent just ahead of it): every character must still read
// right, capitals included, run after run, also in a text with more such
// characters than there are spare codes.
class OffTheLayoutTest : public X11DeliveryTest {
 protected:
  static std::string repeat(std::initializer_list<const char*> words, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
      for (const char* w : words) out += std::string(w) + " ";
    return out;
  }
  // Sixteen characters off the layout, as many as there are spare codes.
  const std::string latin = repeat({"Øre", "Æble", "öäüß", "éèê", "ñçøå", "€5", "œğ"}, 300);
  // Twenty-nine.
  const std::string mixed = repeat({"Øre", "Привет", "öäüß", "αβγΔ", "éèê", "ŁĞŒ", "ñçøå"}, 200);

  // Types the texts in turn into the focused window; it must then hold them
  // all.
  template <class Window>
  void type_into(Window& window) {
    std::string want;
    for (const std::string* text : {&latin, &latin, &latin, &latin, &mixed, &latin}) {
      SCOPED_TRACE(::testing::Message() << "after " << want.size() << " bytes");
      ASSERT_TRUE(deliver(*text, config::InjectionMethod::Keystrokes));
      want += *text;
      const std::string typed = window.wait_for(want.size(), 20000);
      const auto same = std::mismatch(typed.begin(), typed.end(), want.begin(), want.end()).first - typed.begin();
      ASSERT_TRUE(typed == want) << "first difference at byte " << same << ": \"" << typed.substr(same, 40)
                                 << "\" for \"" << want.substr(same, 40) << "\"";
    }
  }
};

TEST_F(OffTheLayoutTest, AllArriveInAQuickAndASlowClient) {
  for (int lag_ms : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "busy " << lag_ms << " ms with each key");
    dikto::testing::TypingRecorder recorder(server->display(), "Recorder", lag_ms);
    ASSERT_TRUE(recorder.ok());
    recorder.focus();
    type_into(recorder);
  }
}

TEST_F(OffTheLayoutTest, AllArriveInTk) {
  dikto::testing::TkTextWindow tk(server->display());
  if (!tk.error().empty()) GTEST_SKIP() << "No Tk window for this test: " << tk.error();
  tk.focus();
  type_into(tk);
}

}  // namespace
}  // namespace dikto::delivery
