// The X11 clipboard on a private X server, against a second instance of itself
// (another program) and against xclip.

#include "platform/linux/x11_clipboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/x_tools.hpp"
#include "support/xvfb.hpp"

namespace dikto::platform::x11 {
namespace {

using dikto::testing::have_program;
using dikto::testing::run_x_tool;

// Each test gets its own Xvfb server and two clipboards opened on it as separate X clients, ours
// and theirs. The test is skipped when no server can be started.
class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = dikto::testing::Xvfb::start();
    if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
    server.emplace(std::move(*xvfb));
    auto a = open_clipboard(display());
    auto b = open_clipboard(display());
    ASSERT_TRUE(a && b);
    ours = *a;
    theirs = *b;
  }
  const std::string& display() const { return server->display(); }
  // xclip -i takes the clipboard in a background process, after it returned.
  bool xclip_put(std::string_view text) {
    // ours' change count moves when another client takes the clipboard, which is how the loop
    // below sees that xclip's copy has arrived.
    const std::uint64_t before = ours->change_count();
    if (!run_x_tool(display(), {"xclip", "-i", "-selection", "clipboard"}, text, false)) return false;
    // Polls up to 200 times at 10 ms, about two seconds, and returns false if the count never
    // moved.
    for (int i = 0; i < 200 && ours->change_count() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ours->change_count() != before;
  }
  void need_xclip() {
    if (!have_program("xclip")) GTEST_SKIP() << "xclip is not installed (scripts/setup installs it)";
  }

  std::optional<dikto::testing::Xvfb> server;
  std::shared_ptr<Clipboard> ours;
  std::shared_ptr<Clipboard> theirs;
};

TEST_F(X11ClipboardTest, TextGoesFromOneProgramToAnother) {
  // theirs' change count must rise when ours takes the clipboard, even though theirs did nothing.
  const std::uint64_t seen = theirs->change_count();
  ASSERT_TRUE(ours->set_text("h\xC3\xA9llo"));
  EXPECT_EQ(ours->text(), "h\xC3\xA9llo");
  auto read = theirs->text();
  EXPECT_EQ(read, "h\xC3\xA9llo") << (read ? "" : read.error());
  EXPECT_GT(theirs->change_count(), seen);
  // Content set as text offers no image.
  EXPECT_FALSE(theirs->image().has_value());

  const std::uint64_t before = ours->change_count();
  ASSERT_TRUE(theirs->set_text("taken over"));
  EXPECT_EQ(ours->text(), "taken over");
  EXPECT_GT(ours->change_count(), before);
  EXPECT_FALSE(ours->add_marks({}).has_value());  // the clipboard is not ours any more
}

TEST_F(X11ClipboardTest, ImagesTravelAsPng) {
  // Two RGBA pixels in eight bytes, one of them with alpha 128, so the round trip through PNG must
  // keep partial transparency as well.
  const ClipboardImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  ASSERT_TRUE(ours->set_image(image));
  EXPECT_EQ(theirs->image(), image);
  // Image content offers no text.
  EXPECT_FALSE(theirs->text().has_value());
  EXPECT_EQ(ours->image(), image);
}

TEST_F(X11ClipboardTest, XclipReadsAndWritesIt) {
  need_xclip();
  const std::string big(1 << 20, 'x');  // larger than one request: sent in increments
  ASSERT_TRUE(ours->set_text(big));
  EXPECT_EQ(run_x_tool(display(), {"xclip", "-o", "-selection", "clipboard"}), big);

  ASSERT_TRUE(xclip_put("from xclip \xE2\x9C\x93"));
  EXPECT_EQ(ours->text(), "from xclip \xE2\x9C\x93");

  // One byte more than big, now with xclip as the sender, so receiving in increments is tested in
  // this direction too.
  ASSERT_TRUE(xclip_put(big + "y"));
  auto back = ours->text();
  EXPECT_EQ(back, big + "y") << (back ? std::to_string(back->size()) : back.error());
}

TEST_F(X11ClipboardTest, MarksAskClipboardManagersToLookAway) {
  need_xclip();
  ASSERT_TRUE(ours->set_text("secret words"));
  auto targets = run_x_tool(display(), {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  ASSERT_TRUE(targets);
  // Before any mark is added, the targets list names no hint target.
  EXPECT_EQ(targets->find("x-kde-passwordManagerHint"), std::string::npos);

  const std::uint8_t zero[1] = {0};
  const ClipboardMark marks[] = {{"ExcludeClipboardContentFromMonitorProcessing", zero}};
  // add_marks returns one flag per mark given; here the single mark is set.
  auto set = ours->add_marks(marks);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, std::vector<bool>{true});
  targets = run_x_tool(display(), {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("x-kde-passwordManagerHint"), std::string::npos);
  // The mark is offered as a separate target with its own content, while the text target keeps the
  // original words.
  EXPECT_EQ(run_x_tool(display(), {"xclip", "-o", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"}),
            "secret");
  EXPECT_EQ(run_x_tool(display(), {"xclip", "-o", "-selection", "clipboard"}), "secret words");

  ASSERT_TRUE(ours->set_text("plain again"));  // a new content carries no marks
  targets = run_x_tool(display(), {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  EXPECT_EQ(targets->find("x-kde-passwordManagerHint"), std::string::npos);
}

TEST(X11Clipboard, MissingServerIsAClearError) {
  // Display 4095 has no server here, so opening fails with that display named in the message.
  auto clipboard = open_clipboard(":4095");
  ASSERT_FALSE(clipboard.has_value());
  EXPECT_EQ(clipboard.error(), "Cannot open the X display: :4095");
}

}  // namespace
}  // namespace dikto::platform::x11
