/*
 * Fetches extra context for the assistant over HTTP: the text of a browser page, with markup
 * stripped by regular expressions and entity tables, and short web-search summaries. The summaries
 * come first from an instant-answer service and then from encyclopedia search. Every request goes
 * through get_body, which caps the body size and turns any failure into an empty optional. JSON is
 * parsed without exceptions, only string members that are not blank are used, and results are
 * joined one item per line.
 */
#include "voice_commands/page_context.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http/async_client.hpp"
#include "core/http/body_text.hpp"
#include "core/http/endpoints.hpp"
#include "core/text.hpp"
#include "delivery/context.hpp"
#include "voice_commands/html_patterns.hpp"
#include "voice_commands/links.hpp"

namespace dikto::voice_commands {
namespace {

using Replacement = std::pair<std::string_view, std::string_view>;

// The order matters: "&amp;" is decoded before "&lt;", so the page text "&amp;lt;" becomes "&lt;"
// and then "<".
constexpr std::array<Replacement, 7> kPageEntities = {{
    {"&nbsp;", " "},
    {"&amp;", "&"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&#039;", "'"},
    {"&lt;", "<"},
    {"&gt;", ">"},
}};
constexpr std::array<Replacement, 5> kSnippetEntities = {{
    {"<span class=\"searchmatch\">", ""},
    {"</span>", ""},
    {"&quot;", "\""},
    {"&#039;", "'"},
    {"&amp;", "&"},
}};

// Each pair in turn is replaced across the whole text, left to right and without overlaps. Text
// produced by one pair is not rescanned for that pair, but later pairs do see it.
template <std::size_t N>
std::string replace_each(std::string text, const std::array<Replacement, N>& table) {
  for (const auto& [from, to] : table) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
      out.append(text, start, at - start);
      out += to;
    }
    out.append(text, start);
    text = std::move(out);
  }
  return text;
}

// A GET through the lookup client; the body as text (decoded by its charset,
// bytes that do not decode as U+FFFD), or nothing when the request fails
// (and, with `need_ok`, when its status is not 2xx).
boost::asio::awaitable<std::optional<std::string>> get_body(async::Runtime& runtime, http::Client client,
                                                            std::string url, std::vector<http::Header> headers,
                                                            bool need_ok) {
  http::Request request{.url = std::move(url), .headers = std::move(headers), .body_limit = kMaxLookupBody};
  auto reply = co_await http::send_async(runtime, std::move(client), std::move(request));
  // Without need_ok, an error status still yields its body, which the JSON parsing may then
  // reject.
  if (!reply || (need_ok && !reply->ok())) co_return std::nullopt;
  co_return http::body_text(*reply);
}

std::optional<nlohmann::json> parse_json(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  // With exceptions off, invalid text gives a discarded value instead of throwing.
  auto value = nlohmann::json::parse(*body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The member as trimmed text when it is a string that is not blank.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> instant_answer_lines(const nlohmann::json& reply) {
  std::vector<std::string> lines;
  if (auto answer = text_member(reply, "Answer")) lines.push_back("Instant Answer: " + *answer);
  if (auto summary = text_member(reply, "AbstractText")) {
    const auto url = reply.find("AbstractURL");
    // The summary names its source only when AbstractURL is a non-empty string.
    if (url != reply.end() && url->is_string() && !url->get_ref<const std::string&>().empty()) {
      lines.push_back("Summary (" + url->get<std::string>() + "): " + *summary);
    } else {
      lines.push_back("Summary: " + *summary);
    }
  }
  const auto topics = reply.find("RelatedTopics");
  if (topics != reply.end() && topics->is_array()) {
    // Only the first four topics are looked at; entries without a Text string are skipped but
    // still count toward the four.
    for (std::size_t i = 0; i < topics->size() && i < 4; ++i) {
      if (auto topic = text_member((*topics)[i], "Text")) lines.push_back("- " + *topic);
    }
  }
  return lines;
}

std::vector<std::string> encyclopedia_lines(const nlohmann::json& reply) {
  std::vector<std::string> lines;
  const nlohmann::json::json_pointer at("/query/search");
  if (!reply.contains(at) || !reply.at(at).is_array()) return lines;
  const nlohmann::json& results = reply.at(at);
  // Only the first three results are used, and one without a title or a non-blank snippet is
  // skipped.
  for (std::size_t i = 0; i < results.size() && i < 3; ++i) {
    const nlohmann::json& result = results[i];
    auto member = [&](const char* key) {
      if (!result.is_object() || !result.contains(key) || !result[key].is_string()) return std::string();
      return result[key].get<std::string>();
    };
    const std::string title = member("title");
    const std::string snippet = replace_each(member("snippet"), kSnippetEntities);
    const std::string_view trimmed = text::trim(snippet);
    if (!title.empty() && !trimmed.empty()) lines.push_back("- " + title + ": " + std::string(trimmed));
  }
  return lines;
}

std::optional<std::string> join_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

std::string clean_page_text(std::string_view html) {
  // Whole blocks go first so that their content is removed, not just their tags. Entities are
  // decoded after tags are replaced, so a decoded "<" is never taken for a tag. White space is
  // collapsed last, which merges the spaces left by removed tags.
  std::string text = HTML_BLOCK_RE().replace_all_literal(html, " ");
  text = HTML_TAG_RE().replace_all_literal(text, " ");
  text = replace_each(std::move(text), kPageEntities);
  text = WHITESPACE_RE().replace_all_literal(text, " ");
  return std::string(text::trim(text));
}

boost::asio::awaitable<std::optional<std::string>> fetch_page_text(async::Runtime& runtime, http::Client client,
                                                                   std::string browser_url) {
  // An address the spoken-link guard rejects ends the fetch before any request is made.
  auto address = resolve_spoken_url(browser_url);
  if (!address) co_return std::nullopt;
  std::vector<http::Header> accept{
      http::Header{"Accept", "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5", false}};
  auto body = co_await get_body(runtime, std::move(client), std::move(*address), std::move(accept), true);
  if (!body || text::is_blank(*body)) co_return std::nullopt;
  const std::string cleaned = clean_page_text(text::trim(*body));
  // Fewer than 40 bytes of cleaned text counts as no useful page.
  if (cleaned.size() < 40) co_return std::nullopt;
  co_return delivery::truncate_chars(cleaned, kMaxPageChars);
}

boost::asio::awaitable<std::optional<std::string>> web_search(async::Runtime& runtime, http::Client client,
                                                              std::string query) {
  const std::string_view trimmed = text::trim(query);
  if (trimmed.empty()) co_return std::nullopt;
  const std::string encoded = url_encode_component(trimmed);
  const std::vector<http::Header> no_headers;
  std::string answers_url =
      http::endpoint(http::Service::DuckDuckGo) + "/?q=" + encoded + "&format=json&no_html=1&skip_disambig=1";
  // The client is copied for this request and moved into the second, its last use.
  const auto answers = parse_json(co_await get_body(runtime, client, std::move(answers_url), no_headers, false));
  if (answers) {
    // Instant answers win when they give any line. An unparsable reply, or one with no usable
    // members, falls through to the encyclopedia search.
    if (auto lines = join_lines(instant_answer_lines(*answers))) co_return lines;
  }
  std::string search_url = http::endpoint(http::Service::Wikipedia) +
                           "/w/api.php?action=query&list=search&srsearch=" + encoded + "&utf8=&format=json&srlimit=3";
  const auto found = parse_json(co_await get_body(runtime, std::move(client), std::move(search_url), no_headers, false));
  if (!found) co_return std::nullopt;
  co_return join_lines(encyclopedia_lines(*found));
}

}  // namespace dikto::voice_commands
