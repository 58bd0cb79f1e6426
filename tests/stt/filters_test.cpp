/*
 * Checks the transcript clean-up filters against tables of examples. Each audio-aware row gives a
 * text, its timed words and a synthetic clip; the test compares the filtered text and how many
 * words remain in the vector, which the filter edits in place. The `audio` helper builds silence
 * with loud square-wave stretches, so the filters that look at the signal can tell spoken
 * stretches from silent ones. Prompt-echo stripping, prompt-term parsing, fuzzy term matching and
 * the edit distance have their own tables.
 */
#include "stt/filters.hpp"

#include <gtest/gtest.h>

namespace dikto::stt {
namespace {

// The rate of every synthetic clip and of the filter input; at 16000 Hz one millisecond is 16
// samples.
constexpr std::uint32_t kFilterRate = 16000;

// Audio of `seconds` of silence with loud stretches [from_ms, to_ms).
std::vector<float> audio(double seconds, std::vector<std::pair<std::uint32_t, std::uint32_t>> loud = {}) {
  // Silence is all zeros; a 2.0 s clip has 32000 samples.
  std::vector<float> s(static_cast<std::size_t>(seconds * kFilterRate), 0.0F);
  for (auto [from, to] : loud) {
    // Milliseconds become sample indices, e.g. {100, 900} fills samples 1600 to 14399 with
    // alternating +0.5/-0.5. The `i < s.size()` bound clips a stretch that runs past the end of
    // the clip.
    for (std::size_t i = from * kFilterRate / 1000; i < to * kFilterRate / 1000 && i < s.size(); ++i) s[i] = (i % 2) ? 0.5F : -0.5F;
  }
  return s;
}

// One row for both audio-aware filters: `want` is the expected text and `words_left` the size the
// word vector must have after the call.
struct AudioRow {
  const char* name;
  std::string text;
  std::vector<TimedWord> words;
  std::vector<float> samples;
  std::string want;
  std::size_t words_left;
};

TEST(DropTrailingThankYou, Examples) {
  // "Thank you." starts at 2500 ms, past the end of the 2 s clip used in the first row.
  const std::vector<TimedWord> closing = {{"see", 100, 300}, {"you", 300, 500}, {"tomorrow.", 500, 900},
                                          {"Thank", 2500, 2700}, {"you.", 2700, 2900}};
  // at(start, end) moves the thank-you to [start, end) and splits it at the midpoint, e.g.
  // at(1000, 1400) gives "Thank" 1000–1200 and "you." 1200–1400.
  auto at = [&](std::uint32_t start, std::uint32_t end) {
    auto w = closing;
    w[3] = {"Thank", start, (start + end) / 2};
    w[4] = {"you.", (start + end) / 2, end};
    return w;
  };
  // A closing thank-you stays only when spoken for 400 ms over loud audio. It goes when it lasts
  // 200 ms, lies over silence or lies past the end of the clip, and the cut also takes "!" and a
  // closing quote. "Thank-you." is not matched. Two trailing thank-yous both go, leaving 2 words.
  const AudioRow rows[] = {
      {"past the end of the audio", "... see you tomorrow. Thank you.", closing, audio(2.0, {{100, 900}}),
       "... see you tomorrow.", 3},
      {"spoken for 400 ms over loud audio", "... see you tomorrow. Thank you.", at(1000, 1400),
       audio(2.0, {{100, 900}, {1000, 1400}}), "... see you tomorrow. Thank you.", 5},
      {"200 ms is too short to be speech", "... see you tomorrow. Thank you.", at(1000, 1200),
       audio(2.0, {{100, 900}, {1000, 1200}}), "... see you tomorrow.", 3},
      {"over silence inside the slice", "... see you tomorrow. Thank you!\u201D", at(1000, 1400), audio(2.0, {{100, 900}}),
       "... see you tomorrow.", 3},
      {"text not ending in thank you", "... see you tomorrow. Thank-you.", closing, audio(2.0), "... see you tomorrow. Thank-you.", 5},
      {"two closing thank-yous", "See you. Thank you. Thank you.",
       {{"See", 0, 200}, {"you.", 200, 400}, {"Thank", 2500, 2600}, {"you.", 2600, 2700}, {"Thank", 2800, 2900}, {"you.", 2900, 3000}},
       audio(2.0, {{0, 400}}), "See you.", 2},
      {"no words", "Thank you.", {}, audio(1.0), "Thank you.", 0},
  };
  for (const auto& row : rows) {
    // Copied per row because the filter shortens the vector it is given and the rows are const.
    auto words = row.words;
    EXPECT_EQ(drop_trailing_thank_you(row.text, words, {row.samples, kFilterRate, 0.02F}), row.want) << row.name;
    EXPECT_EQ(words.size(), row.words_left) << row.name;
  }
}

// A run of three words over silence is cut, while a run of two stays. A run whose words cannot be
// aligned with the text ("New-York" against "New" and "York") stays. Punctuation is ignored when
// aligning, so "Subtitles by Amara." is found and cut. A text that is wholly such a run becomes
// empty.
TEST(DropUnsupportedWordRuns, Examples) {
  const AudioRow rows[] = {
      {"three words over silence are cut", "hello big red dog there",
       {{"hello", 0, 400}, {"big", 500, 700}, {"red", 700, 900}, {"dog", 900, 1100}, {"there", 1200, 1500}},
       audio(2.0, {{0, 400}, {1200, 1500}}), "hello there", 2},
      {"two words over silence stay", "hello red dog there",
       {{"hello", 0, 400}, {"red", 700, 900}, {"dog", 900, 1100}, {"there", 1200, 1500}},
       audio(2.0, {{0, 400}, {1200, 1500}}), "hello red dog there", 4},
      {"a run that cannot be aligned stays", "we met in New-York, yes",
       {{"we", 0, 200}, {"met", 200, 400}, {"in", 500, 600}, {"New", 600, 700}, {"York", 700, 800}, {"yes", 900, 1100}},
       audio(2.0, {{0, 400}, {900, 1100}}), "we met in New-York, yes", 6},
      {"a run at the end, punctuation ignored when aligning", "Done. Subtitles by Amara.",
       {{"Done.", 0, 300}, {"Subtitles", 3000, 3100}, {"by", 3100, 3200}, {"Amara.", 3200, 3300}},
       audio(2.0, {{0, 300}}), "Done.", 1},
      {"the whole text", "la la la", {{"la", 0, 100}, {"la", 100, 200}, {"la", 200, 300}}, audio(1.0), "", 0},
      {"no words", "anything", {}, audio(1.0), "anything", 0},
  };
  for (const auto& row : rows) {
    auto words = row.words;
    EXPECT_EQ(drop_unsupported_word_runs(row.text, words, {row.samples, kFilterRate, 0.02F}), row.want) << row.name;
    EXPECT_EQ(words.size(), row.words_left) << row.name;
  }
}

// Echoes of the prompt terms are removed regardless of case and order. This covers leading or
// trailing term lists, a repeated term and the whole prompt, while a text with a stop word ("the")
// or an unrelated text stays. A dangling term is cut only after a sentence end. A blank or absent
// prompt only trims whitespace, including U+3000.
TEST(StripPromptEcho, Examples) {
  const std::string kta = "Kubernetes, Terraform, Ansible";
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> prompt;
    std::string want;
  };
  const Row rows[] = {
      {"same words in another order and case", "ansible TERRAFORM kubernetes", kta, ""},
      {"same words with the commas", " Kubernetes, Terraform, Ansible ", kta, ""},
      {"leading term list", "Kubernetes, Terraform, I deployed it", kta, "I deployed it"},
      {"dangling term after a sentence", "We moved everything. Kubernetes", kta, "We moved everything."},
      {"dangling term inside a sentence stays", "We moved everything Kubernetes", kta, "We moved everything Kubernetes"},
      {"every comma piece a term", "terraform, terraform, terraform", kta, ""},
      {"repeated term", "Terraform Terraform Terraform deploy", "Kubernetes, Terraform", ""},
      {"a stop word keeps it", "the Terraform Terraform Terraform", "Kubernetes, Terraform",
       "the Terraform Terraform Terraform"},
      {"the prompt twice at the start", "Kubernetes, Terraform, Ansible Kubernetes, Terraform, Ansible so we shipped", kta,
       "so we shipped"},
      {"the prompt at the end", "We shipped it with kubernetes, terraform, ansible.", kta, "We shipped it with"},
      {"trailing term list", "I deployed it, Kubernetes, Terraform.", kta, "I deployed it"},
      {"trailing term list with a web address", "Notes follow, Terraform.io, Ansible", kta, "Notes follow"},
      {"blank prompt only trims", "  hello  ", "   ", "hello"},
      {"no prompt only trims", "\u3000hello\n", std::nullopt, "hello"},
      {"unrelated text stays", "Please call me back tomorrow.", kta, "Please call me back tomorrow."},
      // The longest term that ends the text is the dangling one.
      {"longest dangling term", "We shipped it. Terraform", "form, terraform", "We shipped it."},
      // Cuts follow the original text even where lower-casing changes its length.
      {"prefix longer than its lower-cased form", "\u212Aubernetes rocks", "kubernetes", "rocks"},
      {"prompt longer than its lower-cased form", "kelvin is cold", "\u212Aelvin", "is cold"},
      {"suffix after a character that grows when lower-cased", "\u0130stanbul. Kubernetes, Terraform",
       "Kubernetes, Terraform", "\u0130stanbul."},
  };
  for (const auto& row : rows) {
    // The view points into the row's string, which outlives the call.
    const auto prompt = row.prompt ? std::optional<std::string_view>(*row.prompt) : std::nullopt;
    EXPECT_EQ(strip_prompt_echo(row.text, prompt), row.want) << row.name;
  }
}

TEST(PromptTerms, TermTestAndDistance) {
  // Pieces are split at commas and semicolons, trimmed, lower-cased and deduplicated. Blank pieces
  // such as the one between ";\n  ;" vanish, and "Kubernetes" and "KUBERNETES" become one term.
  const PromptTerms terms = prompt_terms("Kubernetes, Terraform;\n  ; ansible,KUBERNETES");
  EXPECT_EQ(terms, (PromptTerms{"ansible", "kubernetes", "terraform"}));
  // Matching ignores case and tolerates a small misspelling ("Kubernets" is one letter short), but
  // rejects a short prefix such as "Kube". With no terms, nothing matches.
  EXPECT_TRUE(is_prompt_term("Kubernets", terms));
  EXPECT_TRUE(is_prompt_term("TERRAFORM", terms));
  EXPECT_FALSE(is_prompt_term("Kube", terms));
  EXPECT_FALSE(is_prompt_term("Kubernetes", {}));

  struct Row {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  // Distances count code points, not bytes. "äbc" is 3 away from "" though "ä" takes two bytes;
  // "ß" to "ss" is 2 (one substitution, one insertion); "日本語" to "日本" is 1.
  const Row rows[] = {{"", "", 0},          {"", "äbc", 3},         {"kitten", "sitting", 3},
                      {"flaw", "lawn", 2},  {"ß", "ss", 2},         {"日本語", "日本", 1}};
  for (const auto& row : rows) {
    EXPECT_EQ(levenshtein(row.a, row.b), row.distance) << row.a << " / " << row.b;
    // Each pair is checked both ways, since the distance must be symmetric.
    EXPECT_EQ(levenshtein(row.b, row.a), row.distance) << row.b << " / " << row.a;
  }
}

}  // namespace
}  // namespace dikto::stt
