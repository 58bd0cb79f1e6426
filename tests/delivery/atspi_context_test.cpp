// Context read from a real GTK application over the accessibility bus, on a
// private X server and session bus: the selection, the focused field, and a
// password entry that is never read.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "delivery/context_capture.hpp"
#include "platform/linux/atspi_ui_automation.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "support/accessibility_session.hpp"
#include "support/temp_dir.hpp"
#include "support/x11/x_clients.hpp"

namespace dikto::delivery {
namespace {

using dikto::testing::file_appears;

const std::string kDocument = "Note: the meeting is tomorrow. Bring the slides.";

class AtspiContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = session.enter()) GTEST_SKIP() << *why;
    editor_pid = session.bus().spawn_python(
        {std::string(DIKTO_SOURCE_DIR) + "/tests/delivery/gtk_editor.py", folder.path().string()}, "editor");
    ASSERT_TRUE(file_appears(folder.path() / "window")) << log();
    std::ifstream(folder.path() / "window") >> editor;
    dikto::testing::give_focus(session.display(), editor);
    ASSERT_TRUE(file_appears(folder.path() / "ready")) << log();

    auto keyboard = platform::x11::X11Keyboard::open(session.display());
    ASSERT_TRUE(keyboard) << keyboard.error();
    auto foreground = (*keyboard)->foreground();
    ASSERT_TRUE(foreground) << foreground.error();
    desktop.foreground = *foreground;
    desktop.make_automation = platform::linux_backend::make_atspi_ui_automation(desktop.foreground);
    // The application registers on the accessibility bus in its own time.
    std::string why;
    for (int i = 0; i < 100 && why != "found"; ++i) {
      auto ua = desktop.make_automation();
      if (!ua) {
        why = ua.error();
      } else if (auto frame = (*ua)->element_from_window(editor)) {
        why = "found";
      } else {
        why = frame.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    ASSERT_EQ(why, "found");
  }
  void TearDown() override {
    if (editor_pid > 0) session.bus().stop(editor_pid);
    session.leave();
  }

  std::string log() {
    std::stringstream text;
    text << std::ifstream(session.bus().log("editor")).rdbuf();
    return text.str();
  }
  void focus_password() {
    std::ofstream(folder.path() / "focus-password").put('\n');
    ASSERT_TRUE(file_appears(folder.path() / "password-focused")) << log();
  }
  static config::ModeContextConfig depth(config::AppContentDepth d) {
    config::ModeContextConfig c;
    c.enabled = true;
    c.app_content_depth = d;
    return c;
  }

  dikto::testing::AccessibilitySession& session = dikto::testing::AccessibilitySession::shared();
  dikto::testing::TempDir folder{"dikto-editor"};
  pid_t editor_pid = -1;
  platform::WindowHandle editor = 0;
  ContextDesktop desktop{.waits = async::shared_real_waits()};
};

TEST_F(AtspiContextTest, TheSelectionAndTheFocusedField) {
  EXPECT_EQ(capture_selection(desktop, editor), (SelectionCapture{SelectionKind::Captured, "the meeting is tomorrow"}));
  EXPECT_EQ(capture_selection(desktop, std::nullopt).text, "the meeting is tomorrow");  // the foreground's

  const ContextSnapshot focused = capture_context(desktop, depth(config::AppContentDepth::focused), editor);
  EXPECT_EQ(focused.app_name, "Notes - Editor");
  EXPECT_EQ(focused.field_text, kDocument);

  auto ua = desktop.make_automation();
  ASSERT_TRUE(ua);
  auto field = (*ua)->focused_element();
  ASSERT_TRUE(field) << field.error();
  EXPECT_EQ((*ua)->native_window(*field).value_or(0), editor);
  EXPECT_EQ((*ua)->caret_text(*field, 10, 4).value_or(std::nullopt), "s tomorrow. Br");
}

TEST_F(AtspiContextTest, APasswordIsNeverRead) {
  focus_password();
  EXPECT_EQ(capture_context(desktop, depth(config::AppContentDepth::focused), editor).field_text, std::nullopt);
  EXPECT_EQ(capture_selection(desktop, editor).kind, SelectionKind::Unavailable);
  const ContextSnapshot extended = capture_context(desktop, depth(config::AppContentDepth::extended), editor);
  EXPECT_EQ(extended.app_text.value_or("").find("hunter2"), std::string::npos);

  auto ua = desktop.make_automation();
  ASSERT_TRUE(ua);
  auto entry = (*ua)->focused_element();
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_TRUE((*ua)->is_password(*entry).value_or(false));
  EXPECT_FALSE((*ua)->document_text(*entry));
  EXPECT_FALSE((*ua)->value(*entry));
  EXPECT_FALSE((*ua)->selection(*entry));
  EXPECT_FALSE((*ua)->caret_text(*entry, 100, 100));
}

// The accessibility library ends the process when it cannot reach its bus:
// the factory looks first.
TEST(AtspiFactoryTest, WithoutASessionBusItFails) {
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  dikto::testing::TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  auto made = platform::linux_backend::make_atspi_ui_automation(nullptr)();
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("session bus"), std::string::npos) << made.error();
}

}  // namespace
}  // namespace dikto::delivery
