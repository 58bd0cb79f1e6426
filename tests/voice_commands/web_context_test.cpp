/*
 * Runs needs_web_context over a table of cases, each a question, the request context captured with
 * it, the expected answer and a command id that defaults to "builtin-ask-dikto". The same question
 * can expect a different answer under another context or command, such as a selection or clipboard
 * turning the game question false, a page leaving the weather question true, or a command other
 * than the default one turning a true question false.
 */
#include "voice_commands/web_context.hpp"

#include <gtest/gtest.h>

namespace dikto::voice_commands {
namespace {

TEST(NeedsWebContext, Questions) {
  constexpr RequestContext kNone{};
  constexpr RequestContext kSelection{.has_selection = true};
  constexpr RequestContext kClipboard{.has_clipboard = true};
  constexpr RequestContext kPage{.has_page = true};
  struct Case {
    std::string_view question;
    RequestContext context;
    bool want;
    // Cases that give only three values run under this default; the last two name other commands
    // and expect false even for questions that are true under the default.
    std::string_view command = "builtin-ask-dikto";
  } cases[] = {
      {"What time is it in Tokyo?", kNone, false},
      {"what time is the game tonight", kNone, true},
      {"what time is the game tonight", kSelection, false},
      {"what's the weather in Paris", kNone, true},
      {"What's the weather in Paris", kPage, true},
      {"Who won the match yesterday?", kNone, true},
      {"Summarize this for me", kSelection, false},
      {"Summarize this for me", kNone, false},
      {"how many people live in Oslo", kNone, true},
      {"how many people live in Oslo", kClipboard, false},
      {"research methods", kNone, true},
      {"  WHO IS the mayor  ", kClipboard, true},
      {"   ", kNone, false},
      {"what's the weather in Paris", kNone, false, "builtin-summarize"},
      {"research methods", kNone, false, "cmd-research"},
  };
  for (const auto& c : cases) {
    // The streamed command and question name the failing row, since the table has no other label.
    EXPECT_EQ(needs_web_context(c.command, c.question, c.context), c.want) << c.command << ": " << c.question;
  }
}

}  // namespace
}  // namespace dikto::voice_commands
