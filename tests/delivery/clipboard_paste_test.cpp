#include <gtest/gtest.h>

#include <optional>

#include "delivery/injection.hpp"
#include "support/log_capture.hpp"
#include "sim_fixture.hpp"

namespace dikto::delivery::testing {
namespace {

using dikto::testing::LogCapture;
using platform::ClipboardImage;
using platform::sim::SimClipboard;

class ClipboardPasteTest : public SimDesktopTest {
 protected:
  PasteOutcome paste(std::string text) {
    const ClipboardSnapshot saved = snapshot_clipboard(clipboard);
    return runtime.spawn_future(paste_via_clipboard(services, text, saved)).get();
  }
  std::vector<std::string> lines(const LogCapture& logs, log::Level level) {
    std::vector<std::string> out;
    for (const auto& l : logs.lines())
      if (l.level == level) out.push_back(l.message);
    return out;
  }
};

// The application pastes at 0 ms (Ctrl+V); another program may write the
// clipboard afterwards. The clipboard is checked at 350 ms, then at 450, 550
// and 650 ms.
TEST_F(ClipboardPasteTest, RestoresUnlessTheClipboardChangedEarly) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::uint64_t> at;
    std::function<void(SimClipboard&)> other_program;
    std::vector<std::string> debug;
    std::optional<std::uint64_t> restored_at;
    std::optional<std::string> final_text;
  };
  auto put = [](std::string s) { return [s](SimClipboard& c) { c.put_text(s); }; };
  const std::string consumed = "Clipboard consumed by app after ";
  const std::string skipped = "Clipboard already changed after paste, skipping restore";
  const Case cases[] = {
      {"left alone", "dictated", std::nullopt, nullptr, {}, 650, "earlier"},
      {"changed before the first extra check", "dictated", 400, put("other"), {consumed + "1 extra polls"}, 450,
       "earlier"},
      {"changed before the second", "dictated", 500, put("other"), {consumed + "2 extra polls"}, 550, "earlier"},
      {"changed before the third", "dictated", 640, put("other"), {consumed + "3 extra polls"}, 650, "earlier"},
      {"changed within 350 ms", "dictated", 200, put("other"), {skipped}, std::nullopt, "other"},
      {"emptied within 350 ms", "dictated", 100, [](SimClipboard& c) { c.put_nothing(); }, {skipped},
       std::nullopt, std::nullopt},
      {"same text with a line break", "dictated", 400, put("dictated\n"), {}, 650, "earlier"},
      {"same text with CR LF", "one\ntwo", 400, put("one\r\ntwo"), {}, 650, "earlier"},
      {"same text decomposed", "caf\xC3\xA9", 400, put("cafe\xCC\x81"), {}, 650, "earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    time.advance(10000 - time.now_ms() % 10000);  // a fresh second count
    const std::uint64_t t0 = time.now_ms();
    clipboard.put_text("earlier");
    if (c.at) clipboard.at(t0 + *c.at, c.other_program);
    const std::size_t writes_before = clipboard.writes().size();
    LogCapture logs;
    PasteOutcome out = paste(c.text);
    ASSERT_TRUE(out.status);
    EXPECT_TRUE(out.keys_sent);
    EXPECT_EQ(lines(logs, log::Level::Debug), c.debug);
    auto writes = clipboard.writes();
    ASSERT_EQ(writes.size(), writes_before + (c.restored_at ? 2 : 1));
    EXPECT_EQ(writes[writes_before].text, c.text);
    EXPECT_EQ(writes[writes_before].at_ms, t0);
    if (c.restored_at) {
      EXPECT_EQ(writes.back().at_ms, t0 + *c.restored_at);
    }
    EXPECT_EQ(clipboard.content().text, c.final_text);
  }
}

TEST_F(ClipboardPasteTest, OnlyImagesAndTextSurviveAPaste) {
  const ClipboardImage image{1, 1, {1, 2, 3, 255}};
  clipboard.put_files();
  ASSERT_TRUE(paste("dictated").status);
  EXPECT_EQ(clipboard.content().text, "dictated");

  clipboard.put_image(image, "caption");
  ASSERT_TRUE(paste("dictated").status);
  EXPECT_EQ(clipboard.content().image, image);
  EXPECT_EQ(clipboard.content().text, std::nullopt);
}

TEST_F(ClipboardPasteTest, MarksFollowTheTextInOrder) {
  ASSERT_TRUE(paste("dictated").status);  // nothing to put back: text and marks stay
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> want = {
      {"ExcludeClipboardContentFromMonitorProcessing", {0}},
      {"CanIncludeInClipboardHistory", {0, 0, 0, 0}},
      {"CanUploadToCloudClipboard", {0, 0, 0, 0}},
      {"Clipboard Viewer Ignore", {0}},
  };
  EXPECT_EQ(clipboard.content().marks, want);

  clipboard.put_text("earlier");
  ASSERT_TRUE(paste("dictated").status);
  EXPECT_EQ(clipboard.content().text, "earlier");
  EXPECT_TRUE(clipboard.content().marks.empty());  // a restored text carries none
}

TEST_F(ClipboardPasteTest, MarkFailuresAreLoggedAndThePasteGoesOn) {
  clipboard.fail_next(SimClipboard::Op::OpenForMarks, "busy");
  LogCapture logs;
  ASSERT_TRUE(paste("dictated").status);
  EXPECT_EQ(lines(logs, log::Level::Warn), std::vector<std::string>{"clipboard privacy formats: OpenClipboard failed"});

  clipboard.fail_mark("CanUploadToCloudClipboard");
  logs.clear();
  ASSERT_TRUE(paste("dictated").status);
  EXPECT_EQ(lines(logs, log::Level::Warn),
            std::vector<std::string>{"clipboard privacy formats: SetClipboardData failed for CanUploadToCloudClipboard"});
}

TEST_F(ClipboardPasteTest, VerificationCountsBytes) {
  LogCapture logs;
  ASSERT_TRUE(paste("\xC3\xA9").status);
  EXPECT_TRUE(lines(logs, log::Level::Warn).empty());

  const ClipboardSnapshot saved = snapshot_clipboard(clipboard);
  clipboard.fail_next(SimClipboard::Op::ReadText, "busy");
  PasteOutcome out = runtime.spawn_future(paste_via_clipboard(services, "\xC3\xA9", saved)).get();
  ASSERT_TRUE(out.status);
  EXPECT_EQ(lines(logs, log::Level::Warn),
            std::vector<std::string>{"Clipboard verification failed: set 2 chars but read back 0 chars"});
  EXPECT_TRUE(out.keys_sent);
}

// Another program writes the clipboard between our write and its read-back:
// the text is written and checked once more, and Ctrl+V goes out only once
// the clipboard holds it, never the other program's text.
TEST_F(ClipboardPasteTest, AClipboardWrittenByAnotherProgramIsNotPasted) {
  const std::string verification = "Clipboard verification failed: set 8 chars but read back 15 chars";
  struct Case {
    int races;
    bool pasted;
  } cases[] = {{1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.races);
    desktop->set_text(editor, "");
    kb->clear_records();
    clipboard.put_text("earlier");
    clipboard.race_writes("password hunter", c.races);
    LogCapture logs;
    PasteOutcome out = paste("dictated");
    EXPECT_EQ(lines(logs, log::Level::Warn), std::vector<std::string>{verification});
    EXPECT_EQ(out.keys_sent, c.pasted);
    if (c.pasted) {
      EXPECT_TRUE(out.status);
      EXPECT_EQ(desktop->text(editor), "dictated");
      EXPECT_EQ(clipboard.content().text, "earlier");
    } else {
      ASSERT_FALSE(out.status);
      EXPECT_EQ(out.status.error(), verification);
      EXPECT_TRUE(kb->sent().empty());
      EXPECT_EQ(desktop->text(editor), "");
    }
  }
}

TEST_F(ClipboardPasteTest, EmptyTextIsStillWrittenAndPasted) {
  clipboard.put_text("earlier");
  ASSERT_TRUE(paste("").status);
  EXPECT_EQ(clipboard.writes().front().text, "");
  EXPECT_EQ(kb->sent(), ctrl_v());
}

TEST_F(ClipboardPasteTest, FailuresBeforeCtrlV) {
  clipboard.put_text("earlier");
  clipboard.fail_next(SimClipboard::Op::SetText, "busy");
  PasteOutcome out = paste("dictated");
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error(), "Failed to set clipboard: busy");
  EXPECT_FALSE(out.keys_sent);
  EXPECT_TRUE(kb->sent().empty());
  EXPECT_EQ(clipboard.content().text, "earlier");

  synth_failure = "no display";
  out = paste("dictated");
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error(), "Failed to init key synthesizer: no display");
  EXPECT_EQ(clipboard.content().text, "dictated");  // nothing is restored
}

TEST_F(ClipboardPasteTest, ComparisonForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a\r\nb\r\n", "a\nb"},
      {"cafe\xCC\x81", "caf\xC3\xA9"},
      {"\xE2\x80\x83x\xC2\xA0", "x"},
      {"a\r\rb", "a\r\rb"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_newlines(in), want) << in;
}

}  // namespace
}  // namespace dikto::delivery::testing
