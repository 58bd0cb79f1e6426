/*
 * Tests collect_mode_context, capture_selection and read_clipboard_text against the simulated
 * desktop and accessibility tree of ContextDesktopTest, on its virtual time. Each test builds
 * elements under a window, binds the editor's native handle to that window with
 * set_window_element, sets the focused element, and captures with a config from mode(). It then
 * checks the returned ContextSnapshot or SelectionCapture, the tree's call and content-read
 * counters, and the log lines written under the Windows platform target. The depth decides how
 * much of the tree is read: off reads nothing from it, label reads only the window name, focused
 * adds the field, and extended adds the page text. VisibleTextTest swaps the editor for a
 * browser-like window to test the visible-text fallback and its limits.
 */
#include "delivery/context_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "context_fixture.hpp"
#include "support/log_capture.hpp"

namespace dikto::delivery::testing {
namespace {

using config::AppContentDepth;
using dikto::testing::LogCapture;
using std::nullopt;
using std::string;

// Cuts append these bytes, so a text cut to N characters is N characters plus kEllipsis.size()
// bytes.
const string kEllipsis = "\xE2\x80\xA6";

// Builds an enabled mode. read_app keeps its default, so with a nullopt depth the effective depth
// falls to off unless a test sets read_app. The clipboard flag only lets through text the caller
// passes to capture; it does not read the simulated clipboard.
config::ModeContextConfig mode(std::optional<AppContentDepth> depth, bool system = false, bool clipboard = false) {
  config::ModeContextConfig c;
  c.enabled = true;
  c.app_content_depth = depth;
  c.include_system_info = system;
  c.read_clipboard = clipboard;
  return c;
}

// Adds an editor-tree builder, a capture shortcut and filtered log lines to the desktop fixture.
class ContextCaptureTest : public ContextDesktopTest {
 protected:
  // The editor: a window element, a page with text, and the focused field.
  void build_editor(std::string page_text = "The whole page.", std::string field_value = "Dear Bob,") {
    // The window element's name becomes app_name. The field carries native_window = editor so the
    // window check during capture accepts it as the editor's own field.
    window = tree->add(0, {.name = "notes.txt - Notepad", .class_name = "Notepad", .native_window = editor});
    tree->set_window_element(editor, window);
    page = tree->add(window, {.name = "Page", .text = doc(std::move(page_text))});
    field = tree->add(page, {.name = "Field", .native_window = editor, .value = std::move(field_value)});
    tree->set_focused(field);
  }
  ContextSnapshot capture(config::ModeContextConfig c, std::optional<std::string> clipboard = nullopt) {
    // The fixture's editor handle is passed as the target window. The clipboard text is handed in
    // directly and kept only when the mode's read_clipboard flag is on.
    return collect_mode_context(services, c, editor, std::move(clipboard));
  }
  // Keeps only messages of one level from the Windows context target, so other log output cannot
  // break equality checks. Lines pile up across captures until logs.clear().
  std::vector<std::string> lines(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : logs.lines())
      if (l.level == level && l.target == "dikto_voice::context::platform::windows") out.push_back(l.message);
    return out;
  }

  // Zero is also the parent id passed to tree->add for top-level elements.
  UiElement window = 0, page = 0, field = 0;
  LogCapture logs;
};

TEST_F(ContextCaptureTest, OffStartsNoWorker) {
  build_editor();
  ContextSnapshot s = capture(mode(AppContentDepth::off, true, true), "copied");
  // The system line comes from the fixture's FixedClock: an offset of 19800 seconds is 5.5 hours,
  // shown as +05:30.
  EXPECT_EQ(s, (ContextSnapshot{nullopt, nullopt, nullopt, nullopt, "copied",
                                "Date/time: Monday, 2025-03-03 16:36 +05:30"}));
  // No automation object is created at depth off, even though clipboard and system info are still
  // returned.
  EXPECT_EQ(tree->calls(Call::Create), 0u);

  config::ModeContextConfig disabled = mode(AppContentDepth::extended, true, true);
  disabled.enabled = false;
  // A disabled mode returns an empty snapshot even when clipboard text is passed and system info
  // is asked for.
  EXPECT_EQ(capture(disabled, "copied"), ContextSnapshot{});
  EXPECT_EQ(tree->calls(Call::Create), 0u);

  config::ModeContextConfig unset = mode(nullopt, false, true);  // no depth, read_app off: Off
  // No clipboard text is passed here, so the clipboard flag has nothing to keep and the snapshot
  // stays empty.
  EXPECT_EQ(capture(unset), ContextSnapshot{});
  EXPECT_EQ(tree->calls(Call::Create), 0u);
}

TEST_F(ContextCaptureTest, LabelReadsOnlyTheName) {
  build_editor();
  ContextSnapshot s = capture(mode(AppContentDepth::label));
  EXPECT_EQ(s, (ContextSnapshot{"notes.txt - Notepad"}));
  // A label read costs exactly one Create and one Name call. There is no focus lookup and no
  // content read of the page or the field.
  EXPECT_EQ(tree->calls(Call::Create), 1u);
  EXPECT_EQ(tree->calls(Call::Name), 1u);
  EXPECT_EQ(tree->calls(Call::Focused), 0u);
  EXPECT_EQ(tree->content_reads(page) + tree->content_reads(field), 0u);
}

TEST_F(ContextCaptureTest, DepthsFillTheirFields) {
  build_editor();
  // Snapshot members go in order: app_name, app_text, field_text, selected_text, clipboard_text,
  // system_info. At focused depth app_text stays unset.
  EXPECT_EQ(capture(mode(AppContentDepth::focused)), (ContextSnapshot{"notes.txt - Notepad", nullopt, "Dear Bob,"}));
  EXPECT_EQ(capture(mode(AppContentDepth::extended)),
            (ContextSnapshot{"notes.txt - Notepad", "The whole page.", "Dear Bob,"}));
  config::ModeContextConfig read_app = mode(nullopt);
  read_app.read_app = true;  // no depth but read_app: Extended
  EXPECT_EQ(capture(read_app).app_text, "The whole page.");
}

// The page text, once trimmed, equals the field value, so the excerpt is dropped as a duplicate.
// The sources still list app and field, but not extended.
TEST_F(ContextCaptureTest, AnExcerptEqualToTheFieldIsDropped) {
  build_editor(" Dear Bob, ", "Dear Bob,");
  ContextSnapshot s = capture(mode(AppContentDepth::extended));
  EXPECT_EQ(s.app_text, nullopt);
  EXPECT_EQ(list_context_sources(s), (std::vector<std::string>{"app", "field"}));
}

TEST_F(ContextCaptureTest, ClipboardIsCutToAThousandCharacters) {
  build_editor();
  const string thousand(1000, 'c');
  // Exactly 1000 characters are kept unchanged.
  EXPECT_EQ(capture(mode(AppContentDepth::off, false, true), thousand).clipboard_text, thousand);
  // One character past the limit cuts the text back to 1000 characters and appends kEllipsis.
  EXPECT_EQ(capture(mode(AppContentDepth::off, false, true), thousand + "d").clipboard_text, thousand + kEllipsis);
  EXPECT_EQ(capture(mode(AppContentDepth::off, false, true), nullopt).clipboard_text, nullopt);
  // With read_clipboard off, passed text is discarded.
  EXPECT_EQ(capture(mode(AppContentDepth::off, false, false), "c").clipboard_text, nullopt);
}

TEST_F(ContextCaptureTest, ALateWorkerLeavesItsFieldsAbsent) {
  build_editor();
  // The app-text worker's budget is 800 ms of virtual time. A Name call taking 799 ms still
  // finishes and logs no warning.
  tree->set_latency(Call::Name, 799);
  EXPECT_EQ(capture(mode(AppContentDepth::extended)).app_name, "notes.txt - Notepad");
  EXPECT_TRUE(lines(log::Level::Warn).empty());

  // At 801 ms the app worker misses its deadline, so app_name and app_text are both absent, while
  // the separate field worker still fills field_text.
  tree->set_latency(Call::Name, 801);
  const std::uint64_t start = time->now_ms();
  ContextSnapshot s = capture(mode(AppContentDepth::extended));
  EXPECT_EQ(s.app_name, nullopt);
  EXPECT_EQ(s.app_text, nullopt);
  EXPECT_EQ(s.field_text, "Dear Bob,");  // the field worker still runs
  EXPECT_EQ(lines(log::Level::Warn), std::vector<std::string>{"context: UIA app-text read timed out (800ms)"});

  tree->set_latency(Call::Name, 0);
  // Value latency delays only the focused-field worker, so this time the app text arrives and the
  // field is absent.
  tree->set_latency(Call::Value, 801);
  logs.clear();
  s = capture(mode(AppContentDepth::extended));
  EXPECT_EQ(s.field_text, nullopt);
  EXPECT_EQ(s.app_text, "The whole page.");
  EXPECT_EQ(lines(log::Level::Warn), std::vector<std::string>{"context: UIA focused-field read timed out (800ms)"});
  // Bounds the virtual time of the two late captures since start to about one 801 ms late call
  // each, plus 10 ms of slack.
  EXPECT_LT(time->now_ms() - start, 2 * 801u + 10);
}

TEST_F(ContextCaptureTest, PasswordsAreNeverRead) {
  build_editor();
  const UiElement secret = tree->add(page, {.name = "Password", .password = true, .native_window = editor,
                                            .text = doc("hunter2"), .value = "hunter2"});
  tree->set_focused(secret);
  ContextSnapshot s = capture(mode(AppContentDepth::focused));
  EXPECT_EQ(s.field_text, nullopt);
  // The password control's content is never read and then dropped: its content-read counter stays
  // at zero.
  EXPECT_EQ(tree->content_reads(secret), 0u);
  EXPECT_EQ(lines(log::Level::Debug),
            std::vector<std::string>{"context: focused-field read skipped (password control)"});

  // The extended climb passes over a password element and reads above it.
  const UiElement vault = tree->add(page, {.name = "Vault", .password = true, .text = doc("secret notes")});
  // Focus moves to a plain child of a password element. The extended climb goes up through its
  // parents, passes over the vault without reading it, and reads the page above.
  const UiElement inner = tree->add(vault, {.name = "Inner"});
  tree->set_focused(inner);
  logs.clear();
  s = capture(mode(AppContentDepth::extended));
  EXPECT_EQ(s.app_text, "The whole page.");
  EXPECT_EQ(tree->content_reads(vault), 0u);
  auto debug = lines(log::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "context: extended walk skipped password element"), debug.end());
}

// The application text falls back to the visible text of the window.
class VisibleTextTest : public ContextCaptureTest {
 protected:
  // The window has a browser class name and no text pattern, and the focus holder has neither name
  // nor text. Extended capture therefore falls back to collecting visible names.
  void SetUp() override {
    window = tree->add(0, {.name = "Browser", .class_name = "Chrome_WidgetWin_1"});
    tree->set_window_element(editor, window);
    tree->set_focused(tree->add(window, {.class_name = "Focus"}));
  }
  // Runs an extended capture and keeps only its app text.
  std::optional<std::string> app_text() { return capture(mode(AppContentDepth::extended)).app_text; }
};

TEST_F(VisibleTextTest, BrowserContentAreaWithinSixtyElements) {
  // A browser window: a toolbar of 10 tabs, `rows` rows of 25 buttons, then
  // the content area. At most 25 children of an element are searched, so two
  // rows push the content area past the 60th element.
  auto browser = [&](int rows) {
    // Each call builds a fresh root and rebinds the editor to it, so trees from SetUp or from
    // earlier calls are not read.
    const UiElement root = tree->add(0, {.name = "Browser", .class_name = "Chrome_WidgetWin_1"});
    tree->set_window_element(editor, root);
    tree->set_focused(tree->add(root, {.class_name = "Focus"}));
    const UiElement toolbar = tree->add(root, {.class_name = "Toolbar"});
    for (int i = 0; i < 10; ++i) tree->add(toolbar, {.name = "tab " + std::to_string(i)});
    for (int row = 0; row < rows; ++row) {
      const UiElement buttons = tree->add(root, {.class_name = "Row"});
      for (int i = 0; i < 25; ++i) tree->add(buttons, {.name = fmt::format("button {}", row * 25 + i)});
    }
    const UiElement content = tree->add(root, {.class_name = "Chrome_RenderWidgetHostHWND"});
    tree->add(content, {.name = "Article heading"});
    tree->add(content, {.name = "Article body text"});
    return app_text();
  };
  // When the content area is found within the limit, only the names under it are returned, joined
  // by newlines, without the window name.
  EXPECT_EQ(browser(0), "Article heading\nArticle body text");
  // Past the limit, the whole-window collection is used instead. It starts with the window and tab
  // names and still reaches the article text.
  const auto whole = browser(2);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->starts_with("Browser\ntab 0\ntab 1\n"));
  EXPECT_NE(whole->find("Article body text"), std::string::npos);
}

TEST_F(VisibleTextTest, CollectionLimits) {
  for (int i = 1; i <= 300; ++i) tree->add(window, {.name = fmt::format("i{:03}", i)});
  auto text = app_text();  // the window, then 219 children: 220 elements
  ASSERT_TRUE(text);
  // The focus holder, added in SetUp, counts toward the 220 elements but adds no line because it
  // has no name.
  EXPECT_TRUE(text->starts_with("Browser\ni001\n"));
  EXPECT_TRUE(text->ends_with("\ni218"));  // the window, the focus holder and 218 items
}

TEST_F(VisibleTextTest, CollectionStopsAtTwoThousandBytes) {
  // 40 zero-padded names of 100 bytes each.
  for (int i = 0; i < 40; ++i) tree->add(window, {.name = fmt::format("{:0>100}", i)});
  auto text = app_text();
  ASSERT_TRUE(text);
  // "Browser" and 20 names of 100 bytes pass 2000 bytes; the excerpt is cut to 2000 characters.
  EXPECT_EQ(text->size(), 2000 + kEllipsis.size());
  EXPECT_TRUE(text->ends_with(kEllipsis));
  // The 21st name (index 20) never appears, because collection stopped once the running total
  // passed 2000 bytes.
  EXPECT_EQ(text->find(fmt::format("{:0>100}", 20)), std::string::npos);
}

TEST_F(VisibleTextTest, LinksAndRepeatsAreLeftOut) {
  // Link-like names are skipped.
  tree->add(window, {.name = "https://example.com/page"});
  tree->add(window, {.name = "Title here"});
  // "Title" is dropped because it repeats text already collected from "Title here".
  tree->add(window, {.name = "Title"});
  tree->add(window, {.name = "abc"});                       // a name needs 4 bytes
  tree->add(window, {.text = doc("  xyz  ")});              // a pattern text 3
  tree->add(window, {.name = "secret", .password = true});  // skipped with its subtree
  EXPECT_EQ(app_text(), "Browser\nTitle here\nxyz");
}

// A 5000-character document with a repeating alphabet, so every offset yields a distinct
// substring.
TEST_F(ContextCaptureTest, CaretAndValueWindows) {
  std::string document;
  for (int i = 0; i < 5000; ++i) document += static_cast<char>('a' + i % 26);
  window = tree->add(0, {.name = "Editor"});
  tree->set_window_element(editor, window);
  SimUiTree::Text with_caret = doc(document);
  with_caret.caret = 3000;
  field = tree->add(window, {.native_window = editor, .text = with_caret});
  tree->set_focused(field);
  // With the caret at 3000, the window keeps 1000 characters before it and 500 after: substr(2000,
  // 1500).
  EXPECT_EQ(capture(mode(AppContentDepth::focused)).field_text, document.substr(2000, 1500));

  with_caret.caret = 100;
  field = tree->add(window, {.native_window = editor, .text = with_caret});
  tree->set_focused(field);
  // With the caret at 100, the window cannot start before 0. It keeps the 100 characters before
  // the caret plus 500 after: 600 in all.
  EXPECT_EQ(capture(mode(AppContentDepth::focused)).field_text, document.substr(0, 600));

  field = tree->add(window, {.native_window = editor, .value = document});
  tree->set_focused(field);
  // A value without a text pattern keeps its last 1500 characters (5000 - 1500 = 3500) behind
  // kEllipsis.
  EXPECT_EQ(capture(mode(AppContentDepth::focused)).field_text, kEllipsis + document.substr(3500));
}

TEST_F(ContextCaptureTest, FocusInAnotherWindowIsNotRead) {
  build_editor();
  const WindowHandle other = desktop->add_window(desktop->add_process("C:\\x\\other.exe"), {"Other"});
  const WindowHandle child = desktop->add_window(editor_pid, {"Edit", "", false, 0, editor});
  // The focused element belongs to a window of another process, so its value is not read and the
  // mismatch is logged at debug level.
  const UiElement foreign = tree->add(page, {.native_window = other, .value = "elsewhere"});
  tree->set_focused(foreign);
  EXPECT_EQ(capture(mode(AppContentDepth::focused)).field_text, nullopt);
  EXPECT_EQ(lines(log::Level::Debug), std::vector<std::string>{"context: focused-field read skipped (HWND mismatch)"});

  // A window created in the editor's process with editor as its last argument counts as the
  // editor's own, so its field is read.
  const UiElement own_child = tree->add(page, {.native_window = child, .value = "here"});
  tree->set_focused(own_child);
  EXPECT_EQ(capture(mode(AppContentDepth::focused)).field_text, "here");
}

// Without a display the desktop has no foreground, while the accessibility
// reader may still be there: both reads go on, and a field that may belong to
// another window is not read.
TEST_F(ContextCaptureTest, ReadsWithoutAForeground) {
  build_editor();
  SimUiTree::Text t = doc("abc");
  t.selection = {"abc"};
  const UiElement selected = tree->add(window, {.native_window = editor, .text = t});
  // Removes the foreground service from the services the capture uses.
  services.foreground = nullptr;

  // The field's native window equals the passed editor handle, so it is read.
  EXPECT_EQ(capture(mode(AppContentDepth::focused)).field_text, "Dear Bob,");
  // With no window handle at all, the focused field is still read.
  EXPECT_EQ(collect_mode_context(services, mode(AppContentDepth::focused), nullopt, nullopt).field_text, "Dear Bob,");
  const WindowHandle child = desktop->add_window(editor_pid, {"Edit", "", false, 0, editor});
  tree->set_focused(tree->add(page, {.native_window = child, .value = "here"}));
  EXPECT_EQ(capture(mode(AppContentDepth::focused)).field_text, nullopt);

  tree->set_focused(selected);
  // Selection capture works the same with or without a window handle when there is no foreground.
  EXPECT_EQ(capture_selection(services, editor), (SelectionCapture{SelectionKind::Captured, "abc"}));
  EXPECT_EQ(capture_selection(services, nullopt), (SelectionCapture{SelectionKind::Captured, "abc"}));
}

TEST_F(ContextCaptureTest, SelectionOutcomes) {
  window = tree->add(0, {.name = "Editor"});
  tree->set_window_element(editor, window);
  SimUiTree::Text two_ranges = doc("foo bar");
  // Ranges are trimmed and joined by single spaces, and the nullopt range is skipped, which gives
  // "foo bar".
  two_ranges.selection = {" foo ", std::nullopt, "  bar"};
  const UiElement selected = tree->add(window, {.native_window = editor, .text = two_ranges});
  SimUiTree::Text nothing_selected = doc("text");
  const UiElement empty = tree->add(window, {.native_window = editor, .text = nothing_selected});
  // A top-level element with no text pattern. It is made its own window element below, so the
  // selection read finds nothing and returns Unavailable.
  const UiElement plain = tree->add(0, {.name = "No text here"});
  // A password element reports Unavailable rather than its selected text, and logs a debug line.
  const UiElement locked = tree->add(window, {.password = true, .text = two_ranges});

  const std::pair<UiElement, SelectionCapture> cases[] = {
      {selected, {SelectionKind::Captured, "foo bar"}},
      {empty, {SelectionKind::Empty, ""}},
      {plain, {SelectionKind::Unavailable, ""}},
      {locked, {SelectionKind::Unavailable, ""}},
  };
  for (const auto& [focused, want] : cases) {
    tree->set_focused(focused);
    tree->set_window_element(editor, focused == plain ? plain : window);
    // Streaming the focused id names the failing case.
    EXPECT_EQ(capture_selection(services, editor), want) << focused;
  }
  const auto debug = lines(log::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "context: selection skipped \xE2\x80\x94 password field"),
            debug.end());
}

TEST_F(ContextCaptureTest, TheSelectionOfADesktopWindow) {
  // Registers the editor's native window with the tree, so the selection comes from the desktop's
  // own text for it and no elements are built by hand.
  tree->add_window(desktop, editor);
  desktop->set_text(editor, "Note: the meeting is tomorrow.");
  // Text with no selection is Empty, not Unavailable.
  EXPECT_EQ(capture_selection(services, editor), (SelectionCapture{SelectionKind::Empty, ""}));
  ASSERT_TRUE(desktop->select(editor, "the meeting is tomorrow"));
  EXPECT_EQ(capture_selection(services, editor), (SelectionCapture{SelectionKind::Captured, "the meeting is tomorrow"}));
}

TEST_F(ContextCaptureTest, SelectionOfAnElevatedWindowIsNotAttempted) {
  const WindowHandle admin =
      desktop->add_window(desktop->add_process("C:\\Windows\\regedit.exe", true), {"RegEdit_RegEdit"});
  desktop->activate(admin);
  // With no handle the foreground is used. An elevated foreground returns Elevated before any
  // automation object is created, and logs at info level.
  EXPECT_EQ(capture_selection(services, std::nullopt), (SelectionCapture{SelectionKind::Elevated, ""}));
  EXPECT_EQ(tree->calls(Call::Create), 0u);
  EXPECT_EQ(lines(log::Level::Info),
            std::vector<std::string>{"context: selection capture skipped \xE2\x80\x94 foreground window is elevated (UIPI)"});
  EXPECT_TRUE(is_foreground_elevated(*desktop));

  // Once this program is elevated too, the foreground no longer counts as elevated. A read is
  // attempted, with one Create, and returns Unavailable because the admin window has no elements.
  desktop->set_process_elevated(desktop->own_process(), true);  // elevated too: read as usual
  EXPECT_FALSE(is_foreground_elevated(*desktop));
  EXPECT_EQ(capture_selection(services, std::nullopt).kind, SelectionKind::Unavailable);
  EXPECT_EQ(tree->calls(Call::Create), 1u);
}

TEST_F(ContextCaptureTest, ALateSelectionIsUnavailable) {
  window = tree->add(0, {.name = "Editor"});
  tree->set_window_element(editor, window);
  SimUiTree::Text t = doc("abc");
  t.selection = {"abc"};
  tree->set_focused(tree->add(window, {.native_window = editor, .text = t}));
  // The selection budget is 500 ms, so a 501 ms read reports Unavailable and logs a warning.
  tree->set_latency(Call::Selection, 501);
  EXPECT_EQ(capture_selection(services, editor).kind, SelectionKind::Unavailable);
  EXPECT_EQ(lines(log::Level::Warn), std::vector<std::string>{"context: UIA selection read timed out (500ms)"});
  tree->set_latency(Call::Selection, 0);
  // After the latency is reset, the next read succeeds, so a timeout leaves no state behind.
  EXPECT_EQ(capture_selection(services, editor), (SelectionCapture{SelectionKind::Captured, "abc"}));
}

TEST_F(ContextCaptureTest, ClipboardRead) {
  platform::sim::SimClipboard& clip = desktop->clipboard();
  clip.put_image({1, 1, {0, 0, 0, 255}});
  // An image-only clipboard yields no text.
  EXPECT_EQ(read_clipboard_text(clip, 100), nullopt);
  clip.put_text("  hello  ");
  // Text is trimmed before the cut, so "  hello  " becomes "hello" and is then cut to three
  // characters plus kEllipsis.
  EXPECT_EQ(read_clipboard_text(clip, 3), "hel" + kEllipsis);
  clip.put_text(" \n ");
  // Whitespace-only text counts as absent.
  EXPECT_EQ(read_clipboard_text(clip, 100), nullopt);
}

TEST_F(ContextCaptureTest, AutomationUnavailable) {
  build_editor();
  tree->fail(Call::Create, "CoCreateInstance failed");
  // When the automation object cannot be created, even an extended capture returns an empty
  // snapshot. The failure message is kept in a debug log line.
  EXPECT_EQ(capture(mode(AppContentDepth::extended)), (ContextSnapshot{}));
  auto debug = lines(log::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "context: creating the automation object failed: CoCreateInstance failed"),
            debug.end());
}

}  // namespace
}  // namespace dikto::delivery::testing
