/*
 * Tests, against a simulated desktop, how a recorded foreground application is mapped back to one
 * of its windows and how the external foreground cache behaves. parse_window_key is checked on its
 * own first. The fixture then builds process records and sized windows, and window_from_app_key is
 * expected to prefer a key naming one of the process's windows, then the process's foreground
 * window, then the best-scoring visible window. The cache tests refresh a shared guarded cache
 * through an ExternalForeground built on the desktop and the virtual clock, and read it back while
 * time advances.
 */
#include "delivery/external_foreground.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "context_fixture.hpp"
#include "support/log_capture.hpp"

namespace dikto::delivery::testing {
namespace {

using dikto::testing::LogCapture;
using platform::sim::SimWindowSpec;
using std::nullopt;

// The cases fix the accepted forms: hex after 0x or plain decimal, inside HWND(...) or bare, with
// spaces around. A plus sign is accepted before decimal digits and after the 0x prefix, but not
// before it. A minus, an empty hex part, a value past 64 bits (17 hex digits here), trailing text,
// nesting and swapped brackets all give no value.
TEST(WindowKey, Forms) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"HWND(0x1A2B)", 0x1A2B}, {" HWND( 0x1a2b ) ", 0x1A2B}, {"HWND(6699)", 6699}, {"6699", 6699},
      {"HWND(+0x10)", nullopt}, {"HWND(0x+10)", 0x10},        {"HWND(+12)", 12},   {"HWND(-12)", nullopt},
      {"HWND(0x)", nullopt},    {"HWND(0xFFFFFFFFFFFFFFFFF)", nullopt},            {"HWND(12)x)", nullopt},
      {"HWND(a(1))", nullopt},  {"+", nullopt},                {"", nullopt},       {"HWND)(12", nullopt},
  };
  // Streaming the key names the failing input in the test output.
  for (const auto& [key, want] : cases) EXPECT_EQ(parse_window_key(key), want) << key;
}

class ExternalForegroundTest : public ContextDesktopTest {
 protected:
  // Every record uses the same process name, so only the title, key and process id vary between
  // calls.
  config::privacy::ForegroundApp record(std::uint32_t pid, std::string title = "", std::string key = "") {
    return {"app.exe", std::move(title), std::move(key), std::nullopt, pid};
  }
  WindowHandle window(std::uint32_t pid, std::string title, std::int32_t w, std::int32_t h, bool visible = true) {
    SimWindowSpec spec{"Cls", std::move(title)};
    // The rectangle starts at (100, 100), so the window's area is w × h, the quantity the scoring
    // tests reason about.
    spec.rect = {100, 100, 100 + w, 100 + h};
    spec.visible = visible;
    return desktop->add_window(pid, spec);
  }

  // Declared before external, so it is already constructed when external is built from it.
  state::Guarded<std::optional<state::ExternalForegroundCache>> cache;
  ExternalForeground external{*desktop, *time, cache};
  LogCapture logs;
};

TEST_F(ExternalForegroundTest, KeyThenForegroundThenBestWindow) {
  const std::uint32_t app = desktop->add_process("C:\\apps\\app.exe");
  const std::uint32_t other = desktop->add_process("C:\\apps\\other.exe");
  const WindowHandle small = window(app, "small", 30, 30);
  const WindowHandle foreign = window(other, "foreign", 500, 500);
  const WindowHandle big = window(app, "big", 800, 600);

  EXPECT_EQ(window_from_app_key(*desktop, record(app, "", fmt::format("HWND(0x{:x})", small))), small);
  EXPECT_EQ(window_from_app_key(*desktop, record(app, "", std::to_string(small))), small);
  // A key naming another process's window falls through to the enumeration.
  EXPECT_EQ(window_from_app_key(*desktop, record(app, "", fmt::format("HWND(0x{:x})", foreign))), big);
  desktop->activate(small);  // the foreground window of the process comes first
  EXPECT_EQ(window_from_app_key(*desktop, record(app, "", fmt::format("HWND(0x{:x})", foreign))), small);
  // A record with process id 0, no title and no key finds nothing.
  EXPECT_EQ(window_from_app_key(*desktop, record(0)), nullopt);
}

TEST_F(ExternalForegroundTest, Scoring) {
  const std::uint32_t app = desktop->add_process("C:\\apps\\mail.exe");
  // Too small (399 px²), hidden, then a titled full screen and a small window with the recorded title.
  window(app, "tiny", 19, 21);
  window(app, "Inbox - Mail", 1000, 1000, false);
  const WindowHandle screen = window(app, "Other", 1920, 1080);
  const WindowHandle inbox = window(app, "INBOX - Mail", 20, 20);
  // The recorded title "inbox" matches within "INBOX - Mail" regardless of case, and that beats a
  // window of 1920 × 1080 = 2,073,600 px². The 20 × 20 window is exactly 400 px², so the size
  // floor still admits it.
  EXPECT_EQ(window_from_app_key(*desktop, record(app, "inbox")), inbox);
  // Without a recorded title, area plus the title bonus decides, and the full-screen titled window
  // has the largest total.
  EXPECT_EQ(window_from_app_key(*desktop, record(app, "")), screen);

  const std::uint32_t two = desktop->add_process("C:\\apps\\two.exe");
  window(two, "", 19, 21);
  EXPECT_EQ(window_from_app_key(*desktop, record(two)), nullopt);  // only windows under 400 px²
  window(two, " ", 110, 100);                             // 11000: a blank title earns nothing
  const WindowHandle titled = window(two, "T", 100, 100);  // 10000 + 10000 for the title
  // 20000 beats 11000: the title bonus outweighs the extra 1000 px² of the blank-titled window.
  EXPECT_EQ(window_from_app_key(*desktop, record(two)), titled);

  const std::uint32_t three = desktop->add_process("C:\\apps\\three.exe");
  const WindowHandle a = window(three, "A", 50, 50);
  window(three, "B", 50, 50);  // the same score: the first enumerated wins
  EXPECT_EQ(window_from_app_key(*desktop, record(three)), a);
}

TEST_F(ExternalForegroundTest, ForegroundApplicationRecord) {
  // A 600-character title exercises the truncation checked below.
  const WindowHandle w = desktop->add_window(editor_pid, {"Notepad", std::string(600, 'x')});
  desktop->activate(w);
  auto app = config::privacy::foreground_app(*desktop);
  ASSERT_TRUE(app);
  // The process name comes from the executable's file name.
  EXPECT_EQ(app->process_name, "notepad.exe");
  EXPECT_EQ(app->exe_path, "C:\\Windows\\notepad.exe");
  EXPECT_EQ(app->window_key, fmt::format("HWND(0x{:x})", w));
  // The title is cut to 511 characters.
  EXPECT_EQ(app->window_title, std::string(511, 'x'));
  EXPECT_EQ(app->process_id, editor_pid);

  // A hosted application behind the frame host is named instead of the host.
  const std::uint32_t host = desktop->add_process("C:\\Windows\\System32\\ApplicationFrameHost.exe");
  const std::uint32_t calc = desktop->add_process("C:\\Program Files\\WindowsApps\\Calculator.exe");
  const WindowHandle frame = desktop->add_window(host, {"ApplicationFrameWindow", "Calculator"});
  const WindowHandle core = desktop->add_window(calc, {"Windows.UI.Core.CoreWindow", "Calculator"});
  // Giving the host's thread focus on the hosted core window is the setup under which the record
  // names the hosted process.
  desktop->set_thread_focus(desktop->thread_of(host), core);
  desktop->activate(frame);
  app = config::privacy::foreground_app(*desktop);
  ASSERT_TRUE(app);
  // The name is the hosted executable's file name lowercased, and the process id is the hosted
  // one. The window key still names the frame window that is in front.
  EXPECT_EQ(app->process_name, "calculator.exe");
  EXPECT_EQ(app->process_id, calc);
  EXPECT_EQ(app->window_key, fmt::format("HWND(0x{:x})", frame));
}

TEST_F(ExternalForegroundTest, OwnWindowKeepsTheLastExternalApplication) {
  // Refreshing while the editor is in front stores it and returns its name and title.
  EXPECT_EQ(refresh_cache(external), (state::ExternalApp{"notepad.exe", "notes.txt - Notepad"}));
  auto record = cached_record(external);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->window, editor);
  EXPECT_EQ(record->exe_path, "C:\\Windows\\notepad.exe");
  EXPECT_EQ(cached_window_for(external, "notepad.exe"), editor);
  // A differently capitalised process name finds nothing, so the lookup by name is case-sensitive.
  EXPECT_EQ(cached_window_for(external, "Notepad.exe"), nullopt);

  const WindowHandle overlay = desktop->add_window(desktop->own_process(), {"DiktoOverlay", "Dikto"});
  desktop->activate(overlay);
  // The refresh still reports the own-process window it found. The cached and current external
  // application below both stay the editor's.
  const auto own = refresh_cache(external);
  ASSERT_TRUE(own);
  EXPECT_TRUE(config::privacy::is_own_process(own->process_name));
  EXPECT_EQ(cached_external_app(external), (state::ExternalApp{"notepad.exe", "notes.txt - Notepad"}));
  EXPECT_EQ(current_external_app(external), (state::ExternalApp{"notepad.exe", "notes.txt - Notepad"}));
}

TEST_F(ExternalForegroundTest, StaleCacheIsUsedWithAWarning) {
  // Before any refresh there is nothing cached.
  EXPECT_EQ(cached_external_app(external), nullopt);
  refresh_cache(external);
  const std::pair<std::uint64_t, bool> cases[] = {{1900, false}, {100, false}, {500, true}};  // 1.9 s, 2.0 s, 2.5 s
  for (const auto& [step, warned] : cases) {
    time->advance(step);
    logs.clear();
    EXPECT_EQ(cached_external_app(external), (state::ExternalApp{"notepad.exe", "notes.txt - Notepad"}));
    // The warning appears only once the age passes 2.0 s, and the age is printed in whole seconds,
    // so 2.5 s shows as "2s old". The cached value is returned in every case, warned or not.
    EXPECT_EQ(logs.contains("External foreground cache is stale (2s old)"), warned) << step;
  }
}

}  // namespace
}  // namespace dikto::delivery::testing
