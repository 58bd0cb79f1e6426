/*
 * Decides by substring tests on the lower-cased question whether an Ask request should fetch web
 * results first; no other command ever does.
 */
#include "voice_commands/web_context.hpp"

#include <array>
#include <string>

#include "core/text.hpp"
#include "voice_commands/words.hpp"

namespace dikto::voice_commands {
namespace {

constexpr std::array<std::string_view, 4> kTimePhrases = {"what time", "current time", "what day", "what date"};
constexpr std::array<std::string_view, 4> kLiveEvents = {"weather", "flight", "game", "match"};
constexpr std::array<std::string_view, 22> kKeywords = {
    "weather",  "forecast", "temperature", "stock",      "price of",   "bitcoin",      "exchange rate", "currency",
    "latest",   "news",     "who is",      "who won",    "when is",    "where is",     "capital of",    "population",
    "search",   "look up",  "on the web",  "online",     "release date", "version of",
};
constexpr std::array<std::string_view, 6> kOpenings = {"what ", "who ", "when ", "where ", "how much ", "how many "};

}  // namespace

bool needs_web_context(std::string_view command_id, std::string_view question, const RequestContext& context) {
  if (command_id != "builtin-ask-dikto") return false;
  const std::string q = text::to_ascii_lower(text::trim(question));
  if (q.empty()) return false;
  // Time and date questions skip the web unless they also name a live event. "what time is it"
  // gives false, while "what time is the game" goes on to the later tests.
  if (contains_any(q, kTimePhrases) && !contains_any(q, kLiveEvents)) return false;
  if (contains_any(q, kKeywords)) return true;
  // Question openings count only when the request carries no selection, clipboard or page, whereas
  // the keywords above apply regardless.
  if (context.has_selection || context.has_clipboard || context.has_page) return false;
  for (std::string_view opening : kOpenings)
    if (q.starts_with(opening)) return true;
  return false;
}

}  // namespace dikto::voice_commands
