/*
 * Turns spoken text and command templates into browser addresses and opens them.
 * resolve_spoken_url and both search builders pass through delivery::parse_web_url and answer its
 * href, so the addresses they return have been parsed. expand_template only fills placeholders;
 * its caller resolves the result. open_in_browser goes through the Opener in the application
 * state, and shorten_for_message bounds texts shown in statuses.
 */
#include "voice_commands/links.hpp"

#include <array>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "delivery/url_host.hpp"
#include "platform/opener.hpp"

namespace dikto::voice_commands {
namespace {

constexpr std::string_view kNotAllowed = "That link is not allowed.";
constexpr std::string_view kSayAWebsite = "Say a website like example.com.";

struct SearchDestination {
  std::string_view base;
  std::string_view key;
};

// The inner switch chooses only for configured_engine. DuckDuckGo, and any engine value outside
// the enum, use the DuckDuckGo base. The return after the outer switch covers a target value
// outside the enum.
SearchDestination search_destination(SearchTarget target, config::VoiceCaptureSearchEngine engine) {
  using config::VoiceCaptureSearchEngine;
  switch (target) {
    case SearchTarget::configured_engine:
      switch (engine) {
        case VoiceCaptureSearchEngine::google: return {"https://www.google.com/search", "q"};
        case VoiceCaptureSearchEngine::bing: return {"https://www.bing.com/search", "q"};
        case VoiceCaptureSearchEngine::yahoo: return {"https://search.yahoo.com/search", "p"};
        case VoiceCaptureSearchEngine::duckduckgo: break;
      }
      return {"https://duckduckgo.com/", "q"};
    case SearchTarget::google: return {"https://www.google.com/search", "q"};
    case SearchTarget::youtube: return {"https://www.youtube.com/results", "search_query"};
    case SearchTarget::google_maps: return {"https://www.google.com/maps/search/", "query"};
    case SearchTarget::perplexity: return {"https://www.perplexity.ai/search", "q"};
  }
  return {"https://duckduckgo.com/", "q"};
}

Result<delivery::WebUrl> parse_search_base(std::string_view base) {
  auto url = delivery::parse_web_url(base);
  if (!url) return fail("Invalid search URL: ", url.error().message);
  return std::move(*url);
}

}  // namespace

Result<std::string> resolve_spoken_url(std::string_view spoken) {
  // Dictation often ends with punctuation, so the text is trimmed, trailing marks are stripped,
  // and it is trimmed again: "example.com !" gives "example.com".
  std::string_view c = text::trim(spoken);
  while (!c.empty() && std::string_view(".,!?;:").find(c.back()) != std::string_view::npos) c.remove_suffix(1);
  c = text::trim(c);
  if (c.empty()) return fail(std::string(kSayAWebsite));
  const std::string lower = text::to_ascii_lower(c);
  // Blocked schemes are checked on the lowercased text before any prefix is added, so
  // "JavaScript:..." is refused instead of being read as a host.
  for (std::string_view scheme : {"javascript:", "data:", "file:", "vbscript:", "about:"})
    if (lower.starts_with(scheme)) return fail(std::string(kNotAllowed));
  std::string candidate;
  if (lower.starts_with("https://") || lower.starts_with("http://")) {
    candidate = c;
  } else if (c.find("://") != std::string_view::npos) {
    return fail(std::string(kNotAllowed));
  } else {
    candidate = "https://" + std::string(c);
  }
  auto url = delivery::parse_web_url(candidate);
  if (!url) return fail(std::string(url.error().other_scheme ? kNotAllowed : kSayAWebsite));
  if (url->host != "localhost" && url->host.find('.') == std::string::npos) return fail(std::string(kSayAWebsite));
  return url->href();
}

Result<std::string> append_query_param(std::string_view base, std::string_view key, std::string_view value) {
  auto url = parse_search_base(base);
  if (!url) return fail(std::move(url.error()));
  url->append_query_pair(key, value);
  return url->href();
}

Result<std::string> build_search_url(SearchTarget target, std::string_view query,
                                     config::VoiceCaptureSearchEngine engine) {
  const SearchDestination destination = search_destination(target, engine);
  // Maps needs "api=1" before the query, so it adds its own pairs; every other target uses the
  // single-pair path.
  if (target != SearchTarget::google_maps) return append_query_param(destination.base, destination.key, query);
  auto url = parse_search_base(destination.base);
  if (!url) return fail(std::move(url.error()));
  url->append_query_pair("api", "1");
  url->append_query_pair(destination.key, query);
  return url->href();
}

std::string url_encode_component(std::string_view text) { return encoding::percent_encode(text); }

std::string expand_template(std::string_view template_text, const TemplateValues& values,
                            TemplateEncoding encoding) {
  const std::string lead = text::to_ascii_lower(text::trim_start(template_text).substr(0, 8));
  const bool address =
      encoding == TemplateEncoding::always || lead.starts_with("http://") || lead.starts_with("https://");
  // An absent value becomes empty. Only in address mode is it trimmed before being encoded.
  auto value = [&](std::optional<std::string_view> v) {
    const std::string_view raw = v.value_or("");
    return address ? url_encode_component(text::trim(raw)) : std::string(raw);
  };
  // All seven values are computed up front, even for placeholders the template never uses. "{app}"
  // and "{url}" are aliases of "{app_name}" and "{browser_url}".
  const std::array<std::pair<std::string_view, std::string>, 7> placeholders = {{
      {"{speech}", value(values.speech)},
      {"{selection}", value(values.selection)},
      {"{clipboard}", value(values.clipboard)},
      {"{app_name}", value(values.app_name)},
      {"{app}", value(values.app_name)},
      {"{browser_url}", value(values.browser_url)},
      {"{url}", value(values.browser_url)},
  }};
  std::string out;
  out.reserve(template_text.size());
  for (std::size_t i = 0; i < template_text.size();) {
    bool replaced = false;
    // At each "{" the names are tried in order. An unknown name such as "{foo}" is copied one
    // character at a time, and the index skips past every name that was replaced.
    if (template_text[i] == '{') {
      for (const auto& [name, text] : placeholders) {
        if (template_text.substr(i).starts_with(name)) {
          out += text;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(template_text[i++]);
  }
  return out;
}

Status open_in_browser(platform::AppHandle app, std::string_view address) {
  auto opener = app->try_state<platform::Opener>();
  if (!opener) return fail("Could not open browser: ", "no opener is available");
  if (auto opened = opener->open(address); !opened) return fail("Could not open browser: ", opened.error());
  return ok();
}

// Counts code points, not bytes. A 60-character text keeps its first 47 characters, found by
// stepping through whole UTF-8 sequences so none is cut, plus "...", 50 in all.
std::string shorten_for_message(std::string_view text) {
  if (text::count_chars(text) <= 50) return std::string(text);
  std::size_t end = 0;
  for (int i = 0; i < 47; ++i) end += text::decode_utf8_at(text, end).length;
  return std::string(text.substr(0, end)) + "...";
}

}  // namespace dikto::voice_commands
