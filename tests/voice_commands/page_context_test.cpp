/*
 * Tests how page context is gathered. clean_page_text drops whole blocks, tags and entities.
 * fetch_page_text fetches a page over HTTP with rules on status, scheme, time, length and charset.
 * web_search tries instant answers first and falls back to an encyclopedia search. WebContext
 * points both search services at one FakeHttpServer and blocks on each async call run on a
 * two-thread runtime. ServedPages serves real files with Python's http.server and compares the
 * extracted text with what Python's HTML parser finds.
 */
#include "voice_commands/page_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "core/http/shared_clients.hpp"
#include "support/fake_http_server.hpp"
#include "support/loopback_port.hpp"
#include "voice_commands/executor_fixture.hpp"

namespace dikto::voice_commands {
namespace {

using test::FakeHttpServer;
using test::ScriptedReply;

TEST(PageText, CleaningDropsBlocksTagsAndEntities) {
  // Head, script, style, noscript and svg blocks are dropped regardless of tag case. Each tag
  // becomes a space. "&amp;lt;" ends as "<", so an escaped entity is decoded through. Whitespace,
  // including a no-break space, is collapsed and trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"<HEAD><title>x</title></HEAD><Script type=x>var a = '<p>';</SCRIPT>Hello<br/>world",
       "Hello world"},
      {"a<style>p{}</style>b<noscript>no</noscript>c<svg><g/></svg>d", "a b c d"},
      // The closing tag may name another of the five.
      {"keep<script>gone</style>kept", "keep kept"},
      {"&amp;lt;tag&amp;gt; &quot;q&quot; &#39;s&#039; x&nbsp;y", "<tag> \"q\" 's' x y"},
      {"  line\n\n\tbreaks\u00a0 and  spaces ", "line breaks and spaces"},
  };
  // The HTML is streamed so a failing case names its input.
  for (const auto& [html, text] : cases) EXPECT_EQ(clean_page_text(html), text) << html;
}

class WebContext : public ::testing::Test {
 protected:
  WebContext() {
    // Both services share one server. The paths "/" and "/w/api.php" tell their requests apart.
    http::set_endpoint(http::Service::DuckDuckGo, server.base_url());
    http::set_endpoint(http::Service::Wikipedia, server.base_url());
  }
  ~WebContext() override { http::reset_endpoints(); }

  // Blocks the test thread until the fetch finishes on the runtime.
  std::optional<std::string> fetch(std::string url) {
    return rt.spawn_future(fetch_page_text(rt, http::lookup_client(), std::move(url))).get();
  }
  std::optional<std::string> search(std::string query) {
    return rt.spawn_future(web_search(rt, http::lookup_client(), std::move(query))).get();
  }

  FakeHttpServer server;
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2}};
};

TEST_F(WebContext, APageGivesItsTextOrNothing) {
  server.on("GET", "/short", ScriptedReply{.body = "<p>OK</p>"});
  server.on("GET", "/page", ScriptedReply{.body = "<p>A page with enough words to count as its text.</p>"});
  server.on("GET", "/missing", ScriptedReply{.status = 404, .body = "<p>A page with enough words to be its text.</p>"});
  server.on("GET", "/slow", ScriptedReply{.body = "<p>A page with enough words, but far too late.</p>",
                                          .delay = std::chrono::milliseconds(3000)});
  // A page with enough words gives its cleaned text. A single short word, a 404 reply even with
  // good text, or a javascript: address gives nothing.
  EXPECT_EQ(fetch(server.url("/page")), "A page with enough words to count as its text.");
  EXPECT_EQ(fetch(server.url("/short")), std::nullopt);
  EXPECT_EQ(fetch(server.url("/missing")), std::nullopt);
  EXPECT_EQ(fetch("javascript:alert(1)"), std::nullopt);
  const auto started = std::chrono::steady_clock::now();
  // The reply is delayed 3000 ms, and the fetch must give up in under 2900 ms, which bounds the
  // fetch timeout.
  EXPECT_EQ(fetch(server.url("/slow")), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
  // The fetch sends the shared user agent.
  EXPECT_EQ(server.last_request().header("User-Agent"), http::user_agent());
}

// Pages come in any charset: the text is decoded by the one the reply names,
// and bytes that do not decode become U+FFFD.
TEST_F(WebContext, APagesTextIsDecodedByItsCharset) {
  const std::string words = " with enough words to count as its text.</p>";
  server.on("GET", "/latin", ScriptedReply{.body = "<p>Caf\xE9" + words, .content_type = "text/html; charset=ISO-8859-1"});
  server.on("GET", "/utf8", ScriptedReply{.body = "<p>Caf\xC3\xA9" + words, .content_type = "text/html"});
  server.on("GET", "/broken", ScriptedReply{.body = "<p>Caf\xE9" + words, .content_type = "text/html"});
  const std::string text = " with enough words to count as its text.";
  // The Latin-1 byte is re-encoded as its UTF-8 pair. A reply with no charset is read as UTF-8,
  // and an invalid byte there becomes the replacement character.
  EXPECT_EQ(fetch(server.url("/latin")), "Caf\xC3\xA9" + text);
  EXPECT_EQ(fetch(server.url("/utf8")), "Caf\xC3\xA9" + text);
  EXPECT_EQ(fetch(server.url("/broken")), "Caf\xEF\xBF\xBD" + text);
}

TEST_F(WebContext, InstantAnswersComeFirst) {
  server.on("GET", "/", ScriptedReply{.body = R"({"Answer":"","AbstractText":" Cats purr. ",
      "AbstractURL":"https://en.wikipedia.org/wiki/Cat","RelatedTopics":[{"Text":"one"},{"Name":"x"},{"Text":" two "},
      {"Text":"three"},{"Text":"five"}]})"});
  // The query is trimmed and percent-encoded. The abstract is trimmed, and its URL goes in
  // parentheses. Topics without Text are skipped, and the rest are trimmed and capped at three, so
  // "five" is dropped. Only one request is made, so there is no fallback.
  EXPECT_EQ(search(" cats & dogs "), "Summary (https://en.wikipedia.org/wiki/Cat): Cats purr.\n- one\n- two\n- three");
  EXPECT_EQ(server.request_count(), 1U);
  const auto asked = server.last_request();
  EXPECT_EQ(asked.target, "/?q=cats%20%26%20dogs&format=json&no_html=1&skip_disambig=1");

  server.on("GET", "/", ScriptedReply{.body = R"({"Answer":" 42 ","AbstractText":"Deep","AbstractURL":""})"});
  // A non-blank answer comes first as an "Instant Answer:" line. An empty abstract URL leaves the
  // Summary without parentheses.
  EXPECT_EQ(search("answer"), "Instant Answer: 42\nSummary: Deep");
}

TEST_F(WebContext, TheEncyclopediaIsAskedWhenThereIsNoInstantAnswer) {
  // A blank Answer with no topics sends the search on to the encyclopedia.
  server.on("GET", "/", ScriptedReply{.body = R"({"Answer":"  ","RelatedTopics":[]})"});
  // The reply has status 500, yet its body is still parsed. Snippets lose their markup and decode
  // entities. A result with no title or a blank snippet is skipped.
  server.on("GET", "/w/api.php", ScriptedReply{.status = 500, .body = R"({"query":{"search":[
      {"title":"Cat","snippet":"The <span class=\"searchmatch\">cat</span> is &quot;small&quot; &amp; it&#039;s furry"},
      {"snippet":"no title"},
      {"title":"Dog","snippet":" <span class=\"searchmatch\"></span> "},
      {"title":"Lion","snippet":"big"},
      {"title":"Tiger","snippet":"fourth"}]}})"});
  // Only the first three results count: Lion is the fourth.
  EXPECT_EQ(search("cat"), "- Cat: The cat is \"small\" & it's furry");
  EXPECT_EQ(server.last_request().target,
            "/w/api.php?action=query&list=search&srsearch=cat&utf8=&format=json&srlimit=3");

  // A body that is not JSON gives nothing.
  server.on("GET", "/w/api.php", ScriptedReply{.body = "not json"});
  EXPECT_EQ(search("cat"), std::nullopt);
  // A blank query gives nothing without sending any request.
  const std::size_t before = server.request_count();
  EXPECT_EQ(search("   "), std::nullopt);
  EXPECT_EQ(server.request_count(), before);
}

// Pages served by Python's http.server: the text is the words Python's own
// HTML parser finds outside the five dropped elements.
class ServedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dikto::testing::python3().empty()) GTEST_SKIP() << "python3 is not installed";
    // Picks a free loopback port and serves the temporary directory from it.
    port = std::to_string(test::free_loopback_port());
    pid = test_audio::spawn({dikto::testing::python3(), "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                             dir.path().string(), port});
    ASSERT_GT(pid, 0);
    // Polls up to 300 times at 20 ms, about 6 seconds, until the server answers.
    for (int i = 0; i < 300; ++i) {
      if (fetch_raw("/")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void TearDown() override {
    // Stops and reaps the server so no child process outlives the test.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool fetch_raw(const std::string& path) {
    return http::Client().send({.url = "http://127.0.0.1:" + port + path}).has_value();
  }
  // Writes the page's file before returning its address. A name never set in pages gets an empty
  // file.
  std::string url(const std::string& name) {
    std::ofstream(dir.path() / name, std::ios::binary) << pages[name];
    return "http://127.0.0.1:" + port + "/" + name;
  }
  std::optional<std::string> fetch(const std::string& name) {
    const std::string address = url(name);
    return rt.spawn_future(fetch_page_text(rt, http::lookup_client(), address)).get();
  }
  // The words outside head, script, style, noscript and svg, as Python reads them.
  std::string python_words(const std::string& name) {
    // Counts nesting depth on the five dropped tags, keeps data only at depth zero, then joins and
    // collapses whitespace the same way the expected text is.
    return testing::python(R"(
import html.parser, sys
class Words(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip, self.parts = 0, []
    def handle_starttag(self, tag, attrs):
        if tag in ("head", "script", "style", "noscript", "svg"): self.skip += 1
    def handle_endtag(self, tag):
        if tag in ("head", "script", "style", "noscript", "svg"): self.skip -= 1
    def handle_data(self, data):
        if not self.skip: self.parts.append(data)
w = Words()
w.feed(open(sys.argv[1], encoding="utf-8").read())
sys.stdout.write(" ".join(" ".join(w.parts).split()))
)",
                           {(dir.path() / name).string()})
        .value_or("");
  }

  dikto::testing::TempDir dir;
  std::string port;
  pid_t pid = -1;
  std::map<std::string, std::string> pages;
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2}};
};

TEST_F(ServedPages, TextIsWhatAnHtmlParserFindsOutsideTheDroppedElements) {
  pages["article.html"] =
      "<!doctype html><html><head><title>Title</title><style>body{}</style></head>\n<body><h1>Big "
      "news</h1><script>var x = 1;</script><p class=\"lead\">It happened <b>today</b>, in the "
      "town&#39;s square.</p><noscript>enable js</noscript><svg><text>chart</text></svg><ul><li>one</li>"
      "<li>two</li></ul></body></html>";
  std::string words;
  // 600 words of at least five characters each make well over 2500 characters, so the text must be
  // cut.
  for (int i = 0; i < 600; ++i) words += "word" + std::to_string(i) + " ";
  pages["long.html"] = "<html><body><p>" + words + "</p></body></html>";
  // A page of 5 MiB whose first 2 MiB are inside a script that closes later:
  // read to its end, the script would go and only the last words remain.
  pages["huge.html"] = "<script>" + std::string(5 << 20, 'a') + "</script><p>the words at the end of the page</p>";

  const auto article = fetch("article.html");
  ASSERT_TRUE(article);
  EXPECT_EQ(*article, python_words("article.html"));
  // A tag boundary becomes a space, so "today ," keeps a space before the comma.
  EXPECT_EQ(*article, "Big news It happened today , in the town's square. one two");

  const auto long_page = fetch("long.html");
  ASSERT_TRUE(long_page);
  // The text is cut to its first 2500 bytes and "…" is appended.
  EXPECT_EQ(*long_page, python_words("long.html").substr(0, 2500) + "\u2026");

  // Reading stops before the script closes, and the unclosed script's content is kept as text. The
  // result is 2500 'a' characters and an ellipsis.
  EXPECT_EQ(fetch("huge.html"), std::string(2500, 'a') + "\u2026");
}

}  // namespace
}  // namespace dikto::voice_commands
