/*
 * Table tests for the pure capture-parsing functions. Transcripts are turned into a CaptureAction,
 * or into none, with is_capture_command checked to agree with the parse. Content is extracted per
 * action kind by stripping fillers, the kind phrase and connectors. A classifier's choice and
 * scores are mapped to an action only when both scores clear their thresholds.
 */
#include "voice_commands/capture.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace dikto::voice_commands {

// Found by argument lookup in CaptureAction's namespace, so gtest can print failing expectations.
// Enums are printed as their integer values.
void PrintTo(const CaptureAction& a, std::ostream* os) {
  *os << "{kind " << static_cast<int>(a.kind) << ", \"" << a.text << "\", target " << static_cast<int>(a.target)
      << "}";
}

namespace {

using K = CaptureKind;
using T = SearchTarget;

TEST(ParseCaptureCommand, PhrasesThatOpenTheTranscript) {
  struct Case {
    std::string_view transcript;
    std::optional<CaptureAction> want;
  } cases[] = {
      {"new note buy milk", CaptureAction{K::note, "buy milk"}},
      {"New note.", CaptureAction{K::note, ""}},
      {"ask google about cats", CaptureAction{K::search, "about cats", T::google}},
      {"search for cats", CaptureAction{K::search, "cats"}},
      {"Online search: Cats & Dogs", CaptureAction{K::search, "Cats & Dogs"}},
      {"youtube lofi music", CaptureAction{K::search, "lofi music", T::youtube}},
      {"maps coffee near me", CaptureAction{K::search, "coffee near me", T::google_maps}},
      {"Ask Perplexity why", CaptureAction{K::search, "why", T::perplexity}},
      {"go to example dot com", CaptureAction{K::link, "example dot com"}},
      {"copy that, please", CaptureAction{K::copy, "please"}},
      {"remember this:  call   mom ", CaptureAction{K::note, "call mom"}},
      {"- new task water plants", CaptureAction{K::note, "water plants"}},
      {"ok new note milk", std::nullopt},
      {"search cats", std::nullopt},
      {"new", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_capture_command(c.transcript), c.want) << c.transcript;
    // Every case with an action must be reported as a command, and every case without one must
    // not.
    EXPECT_EQ(is_capture_command(c.transcript), c.want.has_value()) << c.transcript;
  }
}

TEST(ExtractCaptureContent, FillersKindPhraseAndConnector) {
  const config::CommandActionSpec note = config::NoteAction{};
  const config::CommandActionSpec search = config::SearchAction{};
  const config::CommandActionSpec link = config::OpenUrlAction{};
  const config::CommandActionSpec copy = config::ClipboardAction{};
  const config::CommandActionSpec prompt = config::AiPromptAction{};
  struct Case {
    const config::CommandActionSpec* action;
    std::string_view text, want;
  } cases[] = {
      {&note, "please create a new note that says call mom", "call mom"},
      {&note, "new note", "new note"},
      {&note, "  ", ""},
      {&note, "Remind me to Call Mom!", "Call Mom!"},
      {&search, "um search the web for bread recipes", "bread recipes"},
      {&search, "I need you to look up cheap flights", "cheap flights"},
      {&link, "could you please open the website example.com", "example.com"},
      {&copy, "copy this to the clipboard hello", "hello"},
      {&prompt, "ok so saying hello", "hello"},
      {&prompt, "ok so summarize this", "summarize this"},
      {&prompt, "please", "please"},
      {&note, "ok so that says buy bread", "buy bread"},
      {&note, "that says", "that says"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_capture_content(*c.action, c.text), c.want) << c.text;
}

TEST(CaptureActionFromChoice, ChoicesAndScores) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string_view choice;
    double action = 0.8;
    double confidence = 0.5;
    std::string_view transcript = " cheap flights ";
    std::optional<CaptureAction> want;
  } cases[] = {
      {"command:builtin-ask-google", 0.8, 0.5, " cheap flights ", CaptureAction{K::search, "cheap flights", T::google}},
      {"note", 0.8, 0.5, " cheap flights ", CaptureAction{K::note, "cheap flights"}},
      {"builtin-save-note", 0.8, 0.5, " cheap flights ", CaptureAction{K::note, "cheap flights"}},
      {"search", 0.8, 0.5, " cheap flights ", CaptureAction{K::search, "cheap flights"}},
      {"builtin-web-search", 0.8, 0.5, " cheap flights ", CaptureAction{K::search, "cheap flights"}},
      {"open_url", 0.8, 0.5, " cheap flights ", CaptureAction{K::link, "cheap flights"}},
      {"builtin-open-url", 0.8, 0.5, " cheap flights ", CaptureAction{K::link, "cheap flights"}},
      {"clipboard", 0.8, 0.5, " cheap flights ", CaptureAction{K::copy, "cheap flights"}},
      {" command:builtin-copy-clipboard ", 0.8, 0.5, " cheap flights ", CaptureAction{K::copy, "cheap flights"}},
      {"summarize", 0.8, 0.5, " cheap flights ", std::nullopt},
      {"Note", 0.8, 0.5, " cheap flights ", std::nullopt},
      {"note", 0.59, 0.5, " cheap flights ", std::nullopt},
      {"note", 0.8, 0.41, " cheap flights ", std::nullopt},
      {"note", kNaN, 0.5, " cheap flights ", std::nullopt},
      {"note", 0.8, kNaN, " cheap flights ", std::nullopt},
      {"note", 0.8, 0.5, "   ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_action_from_choice(c.transcript, c.action, c.choice, c.confidence), c.want)
        << c.choice << " " << c.action << " " << c.confidence;
  }
}

}  // namespace
}  // namespace dikto::voice_commands
