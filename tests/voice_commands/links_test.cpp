/*
 * Tests the address helpers of voice commands: a spoken website turned into an address, search
 * addresses, appended query pairs, percent-encoding, template filling, shortening for messages and
 * opening through the app's opener. Two tests compare against the URL and URLSearchParams of Node
 * through node_answers. node_answers runs a JavaScript expression on each input and gives back one
 * answer per input, "<throws>" where the expression threw. Those tests skip when node is not
 * installed.
 */
#include "voice_commands/links.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "platform/sim/sim_shell.hpp"
#include "platform/window_host.hpp"
#include "support/node_answers.hpp"
#include "support/x_tools.hpp"

namespace dikto::voice_commands {
namespace {

constexpr std::string_view kNotAllowed = "That link is not allowed.";
constexpr std::string_view kSayAWebsite = "Say a website like example.com.";

TEST(ResolveSpokenUrl, RefusedAndAccepted) {
  // Trailing punctuation and spaces are dropped, scheme and host are lowercased, the default port
  // is removed and https is assumed. localhost passes without a dot.
  struct Case {
    std::string_view spoken;
    Result<std::string> want;
  } cases[] = {
      {"Example.COM.", "https://example.com/"},
      {"  example.com/Path?q=1#top !", "https://example.com/Path?q=1#top"},
      {"HTTP://example.com:80/a", "http://example.com/a"},
      {"localhost:3000", "https://localhost:3000/"},
      {"JavaScript:alert(1)", fail(std::string(kNotAllowed))},
      {"data:text/html,hi", fail(std::string(kNotAllowed))},
      {"file:///C:/x", fail(std::string(kNotAllowed))},
      {"vbscript:x", fail(std::string(kNotAllowed))},
      {"about:blank", fail(std::string(kNotAllowed))},
      {"ftp://x", fail(std::string(kNotAllowed))},
      {"my computer", fail(std::string(kSayAWebsite))},
      {"intranet", fail(std::string(kSayAWebsite))},
      {"!!!", fail(std::string(kSayAWebsite))},
      {"  ", fail(std::string(kSayAWebsite))},
      {"example.com:99999", fail(std::string(kSayAWebsite))},
      {"https://", fail(std::string(kSayAWebsite))},
  };
  // Schemes other than http and https are not allowed. A phrase without a dot, an out-of-range
  // port or an empty host asks for a website instead.
  for (const auto& c : cases) EXPECT_EQ(resolve_spoken_url(c.spoken), c.want) << c.spoken;
}

// Every spoken address our rules accept is the one Node's URL parser gives,
// and what Node refuses we refuse too.
TEST(ResolveSpokenUrl, AgreesWithNode) {
  if (!dikto::testing::have_program("node")) GTEST_SKIP() << "Node is not installed";
  const char* hosts[] = {"Example.COM", "b\xC3\xBC" "cher.de", "xn--bcher-kva.de", "localhost", "LOCALHOST:3000",
                         "127.0.0.1", "0x7f.1", "0177.0.0.1", "1.2.3", "[::1]", "[::1]:8080", "user:pw@site.org",
                         "a@b@site.org", "site.org:443", "site.org:", "site.org:0080", "%73ite.org", "si%zzte.org",
                         "exa mple.com", "a..b", "faß.de", "\xE2\x84\xAA.com", "intranet", "1.2.3.4.5"};
  const char* tails[] = {"", "/", "/a b", "/A/./b/../c", "/%", "/%zz", "\\x\\y", "/~user/*", "?q=a b&x='y'",
                         "?%", "#frag ment", "/p?q#f#g", "/\xC3\xA9?\xC3\xA9#\xC3\xA9", "/{}`^|\"<>"};
  std::vector<std::string> inputs;
  for (const char* host : hosts) {
    for (const char* tail : tails) {
      inputs.push_back(std::string(host) + tail);
      inputs.push_back(std::string("HTTPS://") + host + tail + ".");
    }
  }
  inputs.push_back("http:example.com");
  inputs.push_back("https:/\\example.com");
  auto node = dikto::testing::node_answers(
      "(() => { let c = input.trim().replace(/[.,!?;:]+$/, '').trim();"
      " if (!/^https?:\\/\\//i.test(c)) c = 'https://' + c; return new URL(c).href; })()",
      inputs);
  ASSERT_TRUE(node) << node.error();
  int accepted = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto ours = resolve_spoken_url(inputs[i]);
    // Ours may refuse what Node accepts, such as a host without a dot. It must refuse every input
    // Node throws on and match every address it accepts.
    if ((*node)[i] == "<throws>") {
      // gtest builds the message only on failure, so *ours is read only when ours unexpectedly
      // holds an address.
      EXPECT_FALSE(ours) << inputs[i] << " gave " << *ours;
    } else if (ours) {
      ++accepted;
      EXPECT_EQ(*ours, (*node)[i]) << inputs[i];
    }
  }
  // Stops the test from passing by refusing nearly everything.
  EXPECT_GT(accepted, 200);
}

TEST(SearchUrl, Destinations) {
  using E = config::VoiceCaptureSearchEngine;
  struct Case {
    SearchTarget target;
    E engine;
    std::string_view want;
  } cases[] = {
      {SearchTarget::configured_engine, E::duckduckgo, "https://duckduckgo.com/?q=cats+%26+dogs"},
      {SearchTarget::configured_engine, E::google, "https://www.google.com/search?q=cats+%26+dogs"},
      {SearchTarget::configured_engine, E::bing, "https://www.bing.com/search?q=cats+%26+dogs"},
      {SearchTarget::configured_engine, E::yahoo, "https://search.yahoo.com/search?p=cats+%26+dogs"},
      {SearchTarget::google, E::bing, "https://www.google.com/search?q=cats+%26+dogs"},
      {SearchTarget::youtube, E::yahoo, "https://www.youtube.com/results?search_query=cats+%26+dogs"},
      {SearchTarget::google_maps, E::google, "https://www.google.com/maps/search/?api=1&query=cats+%26+dogs"},
      {SearchTarget::perplexity, E::duckduckgo, "https://www.perplexity.ai/search?q=cats+%26+dogs"},
  };
  // configured_engine follows the engine setting, and every other target ignores it. Spaces become
  // + and & becomes %26.
  for (const auto& c : cases) {
    EXPECT_EQ(build_search_url(c.target, "cats & dogs", c.engine), std::string(c.want)) << c.want;
  }
  EXPECT_EQ(build_search_url(SearchTarget::google_maps, "coffee near me", E::duckduckgo),
            "https://www.google.com/maps/search/?api=1&query=coffee+near+me");
  // Without a scheme there is no base to parse against, and the message carries the parser's
  // reason.
  EXPECT_EQ(append_query_param("notaurl", "q", "x"), fail("Invalid search URL: relative URL without a base"));
}

// A pair appended to an address is what URLSearchParams.append makes of it.
TEST(AppendQueryParam, AgreesWithNode) {
  if (!dikto::testing::have_program("node")) GTEST_SKIP() << "Node is not installed";
  // The bases cover an existing query with escapes and an empty pair, an empty query, a fragment,
  // and no path at all.
  const char* bases[] = {"https://duckduckgo.com/", "https://x.com/a?b=%7e+c&&d#frag", "http://[::1]:8080/p?",
                         "https://localhost:3000"};
  const char* values[] = {"cats & dogs", "Caf\xC3\xA9", "\xF0\x9F\x98\x80 emoji", "~*-._!'()", "100%", "a#b",
                          "a\\b", "x=y+z", "", " lead  trail ", "\xE2\x80\xAE"};
  // Base, key and value are joined with newlines; the script and the loop below split them apart
  // again. The key "k y" holds a space too.
  std::vector<std::string> inputs;
  for (const char* base : bases)
    for (const char* value : values) inputs.push_back(std::string(base) + '\n' + "k y" + '\n' + value);
  auto node = dikto::testing::node_answers(
      "(() => { const [b, k, v] = input.split('\\n'); const u = new URL(b); u.searchParams.append(k, v);"
      " return u.href; })()",
      inputs);
  ASSERT_TRUE(node) << node.error();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i];
    const std::size_t a = in.find('\n'), b = in.find('\n', a + 1);
    auto ours = append_query_param(in.substr(0, a), in.substr(a + 1, b - a - 1), in.substr(b + 1));
    // Every base is absolute, so every append must succeed.
    ASSERT_TRUE(ours) << in;
    EXPECT_EQ(*ours, (*node)[i]) << in;
  }
}

TEST(UrlEncodeComponent, KeepsOnlyTheUnreservedSet) {
  // Here a space becomes %20, unlike the + in search addresses, and each UTF-8 byte is escaped.
  EXPECT_EQ(url_encode_component("a b/\xC3\xBC"), "a%20b%2F%C3%BC");
  // * and + are escaped; only letters, digits and -._~ stay.
  EXPECT_EQ(url_encode_component("AZaz09-._~*+"), "AZaz09-._~%2A%2B");
}

TEST(ExpandTemplate, ValuesAndPlaceholders) {
  struct Case {
    std::string_view name, template_text;
    TemplateValues values;
    std::string_view want;
  } cases[] = {
      {"address values trimmed and encoded", "https://shop.example/?q={speech}", {.speech = "  red shoes "},
       "https://shop.example/?q=red%20shoes"},
      {"text values as spoken", "Say {speech} in {app}", {.speech = "  red shoes ", .app_name = "Mail"},
       "Say   red shoes  in Mail"},
      {"every placeholder", " HTTP://x/{selection}/{clipboard}/{app_name}/{browser_url}/{url}",
       {.speech = "", .selection = "s s", .clipboard = "c/", .app_name = "A", .browser_url = "https://b/"},
       " HTTP://x/s%20s/c%2F/A/https%3A%2F%2Fb%2F/https%3A%2F%2Fb%2F"},
      {"missing values are empty", "[{selection}][{clipboard}][{app}][{url}]", {.speech = "x"}, "[][][][]"},
      {"unknown and broken placeholders stay", "{speech}{nope}{speech", {.speech = "x"}, "x{nope}{speech"},
      // Inserted values are never expanded again.
      {"a spoken placeholder stays text", "Note: {speech}", {.speech = "{clipboard}", .clipboard = "secret"},
       "Note: {clipboard}"},
      {"a selection cannot pull the page", "{selection} {clipboard}",
       {.speech = "", .selection = "{url}", .clipboard = "{speech}", .browser_url = "https://intranet/"},
       "{url} {speech}"},
      {"a value cannot complete a placeholder", "{app{speech}", {.speech = "}", .app_name = "Mail"}, "{app}"},
  };
  // A template that starts with an http address, even after spaces or in capitals, gets trimmed
  // and encoded values; other templates take values as spoken. {app} and {url} read the same
  // values as {app_name} and {browser_url}. In the last case "{app" is no placeholder, and the
  // inserted "}" only follows it, so "{app}" comes out and is not expanded again.
  for (const auto& c : cases) EXPECT_EQ(expand_template(c.template_text, c.values), c.want) << c.name;
}

TEST(ShortenForMessage, FiftyCharacters) {
  const std::string e50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  // 50 é take 100 bytes but are 50 characters, so nothing is cut: the limit counts code points.
  EXPECT_EQ(shorten_for_message(e50), e50);
  std::string e47;
  for (int i = 0; i < 47; ++i) e47 += "\xC3\xA9";
  // 51 characters exceed 50, so 47 are kept and "..." is added, 50 in all.
  EXPECT_EQ(shorten_for_message(e50 + "x"), e47 + "...");
  std::string emoji50;
  for (int i = 0; i < 50; ++i) emoji50 += "\xF0\x9F\x98\x80";
  EXPECT_EQ(shorten_for_message(emoji50), emoji50);
  // 47 four-byte emoji plus three dots make 47 × 4 + 3 = 191 bytes.
  EXPECT_EQ(shorten_for_message(emoji50 + "\xF0\x9F\x98\x80").size(), 47 * 4 + 3);
  EXPECT_EQ(shorten_for_message(""), "");
}

TEST(OpenInBrowser, ThroughTheApplicationsOpener) {
  auto app = platform::AppBuilder().build({}, {.worker_threads = 1});
  ASSERT_TRUE(app);
  platform::AppHandle handle(**app);
  // With no Opener managed, the call fails instead of opening anything.
  EXPECT_EQ(open_in_browser(handle, "https://x/"), fail("Could not open browser: no opener is available"));

  auto opener = std::make_shared<platform::sim::SimOpener>();
  (*app)->manage<platform::Opener>(opener);
  EXPECT_TRUE(open_in_browser(handle, "https://example.com/"));
  // Opens after this fail with the opener's message behind the fixed prefix.
  opener->fail_with("xdg-open exited with status 3");
  EXPECT_EQ(open_in_browser(handle, "https://example.org/"),
            fail("Could not open browser: xdg-open exited with status 3"));
  // The failed open is absent; only the successful one is listed.
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://example.com/"});
}

}  // namespace
}  // namespace dikto::voice_commands
