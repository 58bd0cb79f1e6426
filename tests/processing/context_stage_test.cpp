// What a dictation and a voice command read of their surroundings: the
// mode's switches and the reasons to skip, the clipboard taken at the start
// only while it is unchanged, the selection, the application's name from the
// window or from the last external application, and a command's screen
// text and browser address.

#include <gtest/gtest.h>

#include "config/effective.hpp"
#include "platform/sim/sim_clipboard.hpp"
#include "platform/sim/sim_ui_tree.hpp"
#include "processing/context_stage.hpp"
#include "processing/routes_fixture.hpp"

namespace dikto::processing {
namespace {

using namespace testing;
using platform::UiElement;
using platform::sim::SimUiTree;

// Builds on the routes fixture with a simulated UI-automation tree. The editor window is
// registered in that tree and filled with one fixed sentence, so every read below comes from that
// window.
class ContextStageTest : public RoutesTest {
 protected:
  ContextStageTest() {
    editor_element = tree->add_window(desktop, editor);
    desktop->set_text(editor, "Dear team, the draft is attached.");
    // Reads find the editor only because the shared state's UI-automation factory points at this
    // tree. A test that sets the factory to null forces the paths that do not use the tree.
    s->make_ui_automation = tree->factory();
  }

  // The default mode with these context switches, improving.
  config::DictationMode mode(bool app, bool clipboard, bool selection, bool system,
                             std::optional<config::AppContentDepth> depth = std::nullopt) {
    // The mode starts from the job's resolved active mode, so only the improve flag and the
    // context switches differ from the defaults. The leading true in the context list turns
    // context on; the other rows switch it off through `context.enabled`.
    config::DictationMode m = config::resolve_active_mode(job().settings);
    m.improve_enabled = true;
    m.context = {true, app, depth, clipboard, selection, system};
    return m;
  }

  DictationContext read(const state::ProcessingJob& j, const config::DictationMode& m) {
    // Runs the coroutine on the app runtime and blocks on its future, so the read has finished
    // before any assertion looks at it.
    return s->app->runtime().spawn_future(dictation_context(s, *deps, j, m)).get();
  }

  GatheredCommandContext read_for(const state::ProcessingJob& j, const char* id, std::string utterance) {
    config::AppConfig c = j.settings;
    const vc::VoiceCommandMatch match{*command(c, id), "x", utterance};
    // The utterance fills both text fields of the request, and the target application is given as
    // "notepad".
    const CommandContextRequest request{match, utterance, utterance, "notepad", false};
    return s->app->runtime().spawn_future(command_context(s, *deps, j, request)).get();
  }

  // Uses the aliasing shared_ptr constructor with an empty owner. The tree waits on the fixture's
  // virtual time through a non-owning pointer and never deletes it.
  std::shared_ptr<SimUiTree> tree = SimUiTree::create(std::shared_ptr<async::Waits>(std::shared_ptr<void>{}, &vtime));
  UiElement editor_element = 0;
};

// Each row first sets the clipboard to the text the job recorded at its start, then changes it or
// arms a read failure. Only the untouched row keeps the snapshot; every other row drops it and
// logs the INFO line once.
TEST_F(ContextStageTest, TheClipboardCountsOnlyWhileUnchanged) {
  struct Row {
    const char* name;
    std::function<void()> change;
    bool kept;
  };
  // The cast reaches the simulator's own hooks, set_text and fail_next, which the plain clipboard
  // interface does not offer.
  auto* clip = static_cast<platform::sim::SimClipboard*>(desktop->clipboard_ptr().get());
  const std::vector<Row> rows = {
      {"unchanged", [] {}, true},
      {"changed", [&] { (void)clip->set_text("something else"); }, false},
      {"emptied", [&] { (void)clip->set_text(""); }, false},
      {"unreadable", [&] { clip->fail_next(platform::sim::SimClipboard::Op::ReadText, "busy"); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The log is cleared for each row, so the has() check sees only this row's lines.
    logs.clear();
    (void)clip->set_text("copied text");
    row.change();
    state::ProcessingJob j = job();
    j.clipboard_text = "copied text";
    const DictationContext c = read(j, mode(false, true, false, false));
    EXPECT_EQ(c.snapshot.clipboard_text.has_value(), row.kept);
    EXPECT_EQ(logs.has("INFO context: clipboard changed during dictation session, dropping snapshot",
                       kLevelAndMessage),
              !row.kept);
    // A value of 0 rather than none shows that the capture ran; the virtual clock simply did not
    // advance during it.
    EXPECT_EQ(c.context_ms, std::optional<std::uint32_t>(0)) << "ran, on a clock that did not move";
  }
}

// Each skip reason logs its own DEBUG line and leaves the timing, the app name and the label
// empty. A sensitive session, or the selection switch alone, still passes the raw selection on as
// the only source. Turning improve or context off drops the selection as well.
TEST_F(ContextStageTest, ASkippedCaptureStillCarriesTheSelection) {
  struct Row {
    const char* name;
    config::DictationMode mode;
    bool sensitive;
    std::string reason;
    bool selection;
  };
  config::DictationMode off = mode(true, true, true, true);
  off.improve_enabled = false;
  config::DictationMode context_off = mode(true, true, true, true);
  context_off.context.enabled = false;
  const std::vector<Row> rows = {
      {"sensitive", mode(true, true, true, true), true, "sensitive app session", true},
      {"improve off", off, false, "mode improve disabled", false},
      {"context off", context_off, false, "mode context disabled", false},
      {"selection alone", mode(false, false, true, false), false, "no context sources enabled", true},
      {"nothing", mode(false, false, false, false), false, "no context sources enabled", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    logs.clear();
    state::ProcessingJob j = job();
    j.sensitive_app = row.sensitive;
    // The surrounding spaces are expected back unchanged, so the selection is not trimmed.
    j.selection_text = "  the draft ";
    const DictationContext c = read(j, row.mode);
    EXPECT_TRUE(logs.has("DEBUG context capture skipped: " + row.reason, kLevelAndMessage));
    EXPECT_EQ(c.context_ms, std::nullopt);
    EXPECT_EQ(c.snapshot.selected_text, row.selection ? std::optional<std::string>("  the draft ") : std::nullopt);
    EXPECT_FALSE(c.snapshot.app_name);
    EXPECT_EQ(c.sources, row.selection ? std::vector<std::string>{"selection"} : std::vector<std::string>{});
    EXPECT_EQ(c.label, std::nullopt);
  }
}

TEST_F(ContextStageTest, TheApplicationIsNamedFromItsWindowOrTheLastExternalOne) {
  // Read from the window, at Extended when the depth is unset and read_app on.
  DictationContext c = read(job(), mode(true, false, false, false));
  // When the depth is left unset and the app switch is on, the depth becomes Extended.
  EXPECT_EQ(c.depth, config::AppContentDepth::extended);
  ASSERT_TRUE(c.snapshot.app_name);
  // The check is a substring search, so the name only has to contain the window title.
  EXPECT_NE(c.snapshot.app_name->find("notes.txt - Notepad"), std::string::npos);
  EXPECT_EQ(c.label, "Reading " + *c.snapshot.app_name);
  EXPECT_TRUE(logs.mentions("context capture: depth=Extended app_name=captured"));
  EXPECT_TRUE(c.sources_json);

  // No name from the tree: the last external application names it, unless
  // it was this program.
  s->make_ui_automation = nullptr;
  // The cache names the mail program and its window title, and the expected name is built by the
  // same app_window_label helper.
  s->external_foreground->value = state::ExternalForegroundCache{editor, {"mail.exe", "Inbox"}, std::nullopt, 0};
  c = read(job(), mode(true, false, false, true));
  EXPECT_EQ(c.snapshot.app_name, delivery::app_window_label("mail.exe", "Inbox"));
  // When no cached foreground exists either, there is no name and no label. Only "system" remains
  // as a source because that switch is on.
  s->external_foreground->value = std::nullopt;
  c = read(job(), mode(true, false, false, true));
  EXPECT_EQ(c.snapshot.app_name, std::nullopt);
  EXPECT_EQ(c.label, std::nullopt);
  EXPECT_EQ(c.sources, std::vector<std::string>{"system"});
}

TEST_F(ContextStageTest, ACommandReadsWhatItNeeds) {
  state::ProcessingJob j = job();
  j.clipboard_text = "copied";
  // A request about the screen reads the window's text.
  GatheredCommandContext c = read_for(j, "builtin-translate-selection", "translate this page");
  EXPECT_EQ(c.context.page_text, "Dear team, the draft is attached.");
  EXPECT_EQ(c.context.clipboard, "copied");
  ASSERT_TRUE(c.context.app_name);
  EXPECT_NE(c.context.app_name->find("notes.txt - Notepad"), std::string::npos);
  // One that names nothing on screen gets the label only.
  c = read_for(j, "builtin-translate-selection", "translate to french good morning");
  EXPECT_EQ(c.context.page_text, std::nullopt);
  // A key press reads nothing, yet gets the clipboard, read now when the
  // start had none.
  j.clipboard_text.reset();
  (void)desktop->clipboard_ptr()->set_text("  now copied ");
  // The clipboard is read at this point because the job's start value was cleared, and the
  // surrounding spaces are trimmed: "  now copied " becomes "now copied". The app name here is the
  // plain executable name, and context_ms stays none because nothing was timed.
  c = read_for(j, "builtin-press-enter", "press enter");
  EXPECT_EQ(c.context.clipboard, "now copied");
  EXPECT_EQ(c.context.app_name, "notepad.exe");
  EXPECT_EQ(c.context_ms, std::nullopt);
  // A sensitive target: nothing read, not even the clipboard now.
  j.sensitive_app = true;
  // The number of tree creations is recorded before the call; it stays the same afterwards, which
  // shows the sensitive target never opened UI automation.
  const std::size_t created = tree->calls(SimUiTree::Call::Create);
  c = read_for(j, "builtin-ask-dikto", "what is on this page");
  EXPECT_EQ(c.context.clipboard, std::nullopt);
  EXPECT_EQ(c.context.page_text, std::nullopt);
  EXPECT_EQ(tree->calls(SimUiTree::Call::Create), created);
}

TEST_F(ContextStageTest, ACommandInABrowserReadsThePageAddress) {
  // A browser process and window are built with a tree root, and an "omnibox" child of that root
  // holds the page address.
  const std::uint32_t browser_pid = desktop->add_process("C:\\Program Files\\Chrome\\chrome.exe");
  const platform::WindowHandle browser = desktop->add_window(browser_pid, {"Chrome_WidgetWin_1", "News - Chrome"});
  const UiElement root = tree->add(0, {.name = "News - Chrome", .class_name = "Chrome_WidgetWin_1"});
  tree->set_window_element(browser, root);
  tree->add(root, {.automation_id = "omnibox", .value = "news.example/today"});
  state::ProcessingJob j = job();
  j.target_window = browser;
  j.target_app_name = "chrome.exe";
  EXPECT_EQ(read_for(j, "builtin-translate-selection", "translate this page").context.browser_url,
            "news.example/today");
  // A request that does not refer to the page gets no address.
  EXPECT_EQ(read_for(j, "builtin-translate-selection", "translate to french").context.browser_url, std::nullopt);
}

}  // namespace
}  // namespace dikto::processing
