#include "delivery/browser_url.hpp"

#include <gtest/gtest.h>

#include "context_fixture.hpp"
#include "delivery/url_host.hpp"
#include "support/log_capture.hpp"
#include "support/node_answers.hpp"
#include "support/x_tools.hpp"

namespace dikto::delivery::testing {
namespace {

using dikto::testing::LogCapture;
using std::nullopt;

TEST(BrowserUrl, BrowserNames) {
  const std::pair<const char*, bool> cases[] = {
      {"msedge.exe", true},  {"MSEDGE.EXE", true},   {"edgeview.exe", true}, {"notepad.exe", false},
      {"zen", true},         {"zen.exe", true},      {"zenith.exe", false},  {"epic", true},
      {"epicgames.exe", false}, {"editor.exe", true}, {"Company.TheBrowser.Arc", true}, {"", false},
  };
  for (const auto& [name, browser] : cases) EXPECT_EQ(is_browser_process(name), browser) << name;
}

TEST(BrowserUrl, HostOfAnAddress) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Example.COM/a", "example.com"},
      {"localhost:8080/x", "localhost"},
      {"sub.example.org:8443", "sub.example.org"},
      {"https://User:pw@Example.com:443/p?q#f", "example.com"},
      {"http://[::1]:80/", "[::1]"},
      {"ftp://files.example.net", "files.example.net"},
      {"file://server/share", "server"},
      {"intranet", "intranet"},
      {"a search phrase", nullopt},
      {"my site.com/x", "my site.com"},
      {"  b\xC3\xBC" "cher.de  ", "xn--bcher-kva.de"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://999.1.1.1/", "999.1.1.1"},
      {"HTTP://example.com", "http"},
      {"", nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_url(in), want) << in;
}

// The URL parser of Node (the WHATWG URL Standard) and ours agree on hosts.
TEST(BrowserUrl, HostsAgreeWithNode) {
  if (!dikto::testing::have_program("node")) GTEST_SKIP() << "Node is not installed";
  std::vector<std::string> inputs;
  const char* hosts[] = {"example.com", "EXAMPLE.com.", "b\xC3\xBC" "cher.de", "xn--bcher-kva.de", "\xE2\x84\xAA.com",
                         "faß.de", "\xCF\x82.gr", "a..b", "-lead.com", "trail-.com", "ab--cd.com", "%41.com",
                         "%zz.com", "a%2Fb.com", "127.0.0.1", "0x7f.0.0.1", "0177.0.0.1", "1.2.3", "4294967295",
                         "4294967296", "1.2.3.4.5", "1.256.3.4", "0x100000000", "192.168.0.1.", "09.1.1.1",
                         "[::1]", "[0:0:0:0:0:0:0:1]", "[2001:db8::8a2e:370:7334]", "[::ffff:192.168.0.1]",
                         "[1:0:0:2:0:0:0:3]", "[:1]", "[1::2::3]", "[::1", "a b.com", "a<b.com", "a^b.com",
                         "x\xE3\x80\x82y.com", "\xEF\xBC\xA1.com", "xn--.com", "xn--a.com", "a\xE2\x80\x8D" "b.com",
                         "\xD8\xA7\xD8\xA8.com", "localhost", "user@host.com", "@host.com", "host.com:99999",
                         "host.com:12a", "host.com:", "\\\\host.com", "ex\tample.com", ""};
  for (const char* host : hosts) {
    inputs.push_back(std::string("http://") + host + "/path");
    inputs.push_back(std::string("https://") + host);
  }
  inputs.push_back("file://host.example/x");
  inputs.push_back("file://localhost/x");
  inputs.push_back("file:///x");
  inputs.push_back("ftp://ftp.example.org:21/");
  inputs.push_back("http:example.com");
  inputs.push_back("http:\\\\example.com\\x");

  auto node = dikto::testing::node_answers(
      "(() => { const h = new URL(input).hostname; return h === '' ? '<none>' : h; })()", inputs);
  ASSERT_TRUE(node) << node.error();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& want = (*node)[i] == "<throws>" ? std::string("<none>") : (*node)[i];
    EXPECT_EQ(special_url_host(inputs[i]).value_or("<none>"), want) << inputs[i];
  }
}

class BrowserCaptureTest : public ContextDesktopTest {
 protected:
  // A browser window whose address bar shows `shown`, after `before` other elements.
  UiElement browser(WindowHandle w, std::string shown, int before = 0) {
    const UiElement root = tree->add(0, {.name = "Browser", .class_name = "Chrome_WidgetWin_1"});
    tree->set_window_element(w, root);
    const UiElement content = tree->add(root, {.class_name = "Chrome_RenderWidgetHostHWND"});
    tree->add(content, {.name = "Address bar", .value = "inside.content.example"});  // never entered
    for (int i = 0; i < before; ++i) tree->add(root, {.name = "x"});
    return tree->add(root, {.automation_id = "omnibox", .value = std::move(shown)});
  }
  std::optional<std::string> capture(WindowHandle w, std::string_view process = "chrome.exe") {
    return capture_browser_url(tree->factory(), time, process, w, cache);
  }

  state::Guarded<state::BrowserUrlCache> cache;
  LogCapture logs;
};

TEST_F(BrowserCaptureTest, AddressBarRecognition) {
  struct Case {
    Node bar;
    std::optional<std::string> want;
  } cases[] = {
      {{.automation_id = "omnibox", .value = " example.com/path "}, "example.com/path"},
      {{.automation_id = "urlbar-input", .value = "localhost:3000"}, "localhost:3000"},
      {{.class_name = "OmniboxViewG", .value = "a.b"}, "a.b"},
      {{.name = "Search or enter address", .value = "news.example"}, "news.example"},
      {{.name = "Address Bar", .value = "case.matters"}, nullopt},
      {{.automation_id = "omnibox", .value = "a search phrase"}, nullopt},
      {{.automation_id = "omnibox"}, nullopt},
  };
  for (const Case& c : cases) {
    const UiElement root = tree->add(0, {.name = "Browser"});
    tree->add(root, c.bar);
    tree->set_window_element(editor, root);
    EXPECT_EQ(read_address_bar_url(tree->factory(), editor), c.want);
  }
  // An address bar without an address: the walk goes on into its children.
  const UiElement root = tree->add(0, {.name = "Browser"});
  const UiElement bar = tree->add(root, {.automation_id = "omnibox", .value = "typing"});
  tree->add(bar, {.name = "Address bar", .value = "deeper.example"});
  tree->set_window_element(editor, root);
  EXPECT_EQ(read_address_bar_url(tree->factory(), editor), "deeper.example");
}

TEST_F(BrowserCaptureTest, WalkBudgetAndContentAreas) {
  browser(editor, "first.example", 116);  // root, content, 116 others, the bar: the 119th element
  EXPECT_EQ(read_address_bar_url(tree->factory(), editor), "first.example");
  browser(editor, "late.example", 118);  // the 121st element: past the budget of 120
  EXPECT_EQ(read_address_bar_url(tree->factory(), editor), nullopt);
  EXPECT_EQ(tree->calls(Call::Value), 1u);  // the bar inside the content area was never read
}

TEST_F(BrowserCaptureTest, CachedPerWindowForAMoment) {
  browser(editor, "one.example");
  const WindowHandle second = desktop->add_window(editor_pid, {"Chrome_WidgetWin_1", "two"});
  browser(second, "two.example");
  EXPECT_EQ(capture(editor), "one.example");
  EXPECT_EQ(tree->calls(Call::Create), 1u);
  time->advance(500);
  EXPECT_EQ(capture(editor), "one.example");  // from the cache, no thread
  EXPECT_EQ(tree->calls(Call::Create), 1u);
  EXPECT_EQ(capture(second), "two.example");  // another window reads at once
  EXPECT_EQ(tree->calls(Call::Create), 2u);
  time->advance(800);
  tree->fail(Call::ElementFromWindow, "gone");
  EXPECT_EQ(capture(second), nullopt);  // read again; a failed read keeps the older address
  EXPECT_EQ(tree->calls(Call::Create), 3u);
  EXPECT_EQ(cache.value.url, "two.example");
  EXPECT_FALSE(logs.contains("browser_url: UIA URL capture timed out (300ms)"));
}

TEST_F(BrowserCaptureTest, SlowTreeTimesOut) {
  browser(editor, "slow.example");
  tree->set_latency(Call::ClassName, 101);  // three elements before the bar: 303 ms
  EXPECT_EQ(capture(editor), nullopt);
  EXPECT_TRUE(logs.contains("browser_url: UIA URL capture timed out (300ms)"));
  EXPECT_EQ(cache.value.url, nullopt);
  tree->set_latency(Call::ClassName, 99);
  EXPECT_EQ(capture(editor), "slow.example");
}

TEST_F(BrowserCaptureTest, NothingForOtherProgramsOrNoWindow) {
  browser(editor, "x.example");
  EXPECT_EQ(capture(editor, "notepad.exe"), nullopt);
  EXPECT_EQ(capture(0), nullopt);
  EXPECT_EQ(tree->calls(Call::Create), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace dikto::delivery::testing
