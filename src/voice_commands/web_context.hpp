#pragma once
// Whether a question put to the Ask command wants live web context (instant
// answers, encyclopedia pages) before the language model answers.

#include <string_view>

namespace dikto::voice_commands {

// The context the request already carries.
struct RequestContext {
  bool has_selection = false;
  bool has_clipboard = false;
  bool has_page = false;
};

// False for every command but the Ask command, for a blank question and for a
// time question about nothing live ("what time is it in Tokyo"); true when
// the question holds a keyword of live facts ("weather", "who won", "search"
// ... as substrings), or, with no context at all, opens as a question
// ("what ", "how many "...).
bool needs_web_context(std::string_view command_id, std::string_view question, const RequestContext& context);

}  // namespace dikto::voice_commands
