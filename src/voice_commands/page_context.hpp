#pragma once
// Fresh context for the assistant that the foreground application did not
// give: the readable text of the page its browser shows, fetched from the
// address, and a few lines of live web results. Both are best effort: any
// failure gives nothing, and nothing is reported or logged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/http/http.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::voice_commands {

// At most this much of a page or search reply is read.
inline constexpr std::size_t kMaxLookupBody = std::size_t{2} << 20;
// Page text longer than this many characters is cut (with "…").
inline constexpr std::size_t kMaxPageChars = 2500;

// The words of an HTML page: script, style, noscript, svg and head elements
// dropped with their content, other tags made spaces, the common entities
// decoded, white space runs made one space, trimmed. No length limit.
std::string clean_page_text(std::string_view html);

// The page at the browser address (through the spoken-link guard), cleaned;
// nothing under 40 bytes; cut to kMaxPageChars.
boost::asio::awaitable<std::optional<std::string>> fetch_page_text(async::Runtime& runtime, http::Client client,
                                                                   std::string browser_url);

// Instant answers for the query, else up to three encyclopedia results, one
// per line; nothing for a blank query (no request).
boost::asio::awaitable<std::optional<std::string>> web_search(async::Runtime& runtime, http::Client client,
                                                              std::string query);

}  // namespace dikto::voice_commands
