#pragma once
// Where voice commands send the browser: a spoken website as a safe web
// address, the address of a search at each destination, command templates
// with their placeholders, opening an address, and a text shortened for a
// confirmation message.

#include <optional>
#include <string>
#include <string_view>

#include "config/enums.hpp"
#include "core/result.hpp"
#include "platform/window_host.hpp"
#include "voice_commands/capture.hpp"

namespace dikto::voice_commands {

// "example.com." gives "https://example.com/". Errors: "That link is not
// allowed." (a scheme other than http and https), "Say a website like
// example.com." (no host with a dot, other than localhost).
Result<std::string> resolve_spoken_url(std::string_view spoken);

// The search address of the query at the target; `engine` is the settings'
// engine, used by configured_engine. Error: "Invalid search URL: " + cause.
Result<std::string> build_search_url(SearchTarget target, std::string_view query,
                                     config::VoiceCaptureSearchEngine engine);

// The base address with one more form-encoded query pair.
// Error: "Invalid search URL: " + the parser's message.
Result<std::string> append_query_param(std::string_view base, std::string_view key, std::string_view value);

// Percent-encodes every UTF-8 byte but ASCII letters, digits and "-._~"
// ("a b/ü" gives "a%20b%2F%C3%BC").
std::string url_encode_component(std::string_view text);

struct TemplateValues {
  std::string_view speech;
  std::optional<std::string_view> selection;
  std::optional<std::string_view> clipboard;
  std::optional<std::string_view> app_name;
  std::optional<std::string_view> browser_url;
};

// Replaces "{speech}", "{selection}", "{clipboard}", "{app_name}", "{app}",
// "{browser_url}" and "{url}" where the template has them, in one pass from
// left to right: an inserted value is never expanded again. In an http(s)
// template the values are trimmed and percent-encoded; elsewhere they go in
// as they are, unless `encoding` says always (an address whatever its scheme).
enum class TemplateEncoding { by_scheme, always };
std::string expand_template(std::string_view template_text, const TemplateValues& values,
                            TemplateEncoding encoding = TemplateEncoding::by_scheme);

// Opens the address with the desktop's default handler (the application's
// opener). Error: "Could not open browser: " + the opener's error.
Status open_in_browser(platform::AppHandle app, std::string_view address);

// At most 50 characters: a longer text becomes its first 47 and "...".
std::string shorten_for_message(std::string_view text);

}  // namespace dikto::voice_commands
