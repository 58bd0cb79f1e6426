/*
 * Tests the checks run on a model's polished reply and the word tools they share.
 * check_polish_reply returns a reject reason or none: chat or refusal wording, too little of the
 * spoken content kept, or a greeting, thanks or sign-off the speaker never said. content_words,
 * score_tokens and is_stopword cut text into comparable words; score_polish reports how much
 * speech was kept and how much was added; strip_repeated_field_tail removes a field's last words
 * when the reply repeats them at its start. distinct_words builds large word lists with controlled
 * overlap.
 */
#include "modes/prompt/reply_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dikto::modes::prompt {
namespace {

using Reason = PolishRejectReason;

// `count` distinct lower-case words of five letters, none a stopword.
std::string distinct_words(std::size_t count, char first) {
  // Words are separated by single spaces, with one after the last.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    // Every word starts with first, so lists with the same letter share their leading words and
    // lists with different letters share none.
    std::string word(1, first);
    // The four letters are i in base 26, lowest digit first: i = 0 gives "kaaaa", i = 1 "kbaaa", i
    // = 26 "kabaa", so words stay distinct up to 26^4 = 456,976.
    for (std::size_t n = i, k = 0; k < 4; ++k, n /= 26) word += static_cast<char>('a' + n % 26);
    out += word + ' ';
  }
  return out;
}

TEST(ReplyCheck, JudgesReplies) {
  const std::string eight = "alpha bravo charlie delta echo foxtrot golf hotel";
  struct Row {
    const char* name;
    std::string transcript;
    std::string reply;
    std::optional<Reason> reason;
  };
  // Overlap is judged only from eight content words: 3 of 8 kept (37.5%) and 8 of 20 (40%) reject,
  // while 9 of 20 (45%) passes, so the limit is below 45%. The "a refusal before a wrapper" row
  // holds both a meta phrase and an invented greeting and gets ChatReply, so that reason takes
  // precedence.
  const Row rows[] = {
      {"empty reply", "see you at noon", "", Reason::ChatReply},
      {"white space only", "see you at noon", " \n\t ", Reason::ChatReply},
      {"sure followed by a comma", "here you go", "Sure, here you go", Reason::ChatReply},
      {"in any case", "here you go", "SURE, HERE YOU GO", Reason::ChatReply},
      {"surely is not sure", "surely not", "Surely not", std::nullopt},
      {"here's and a blank, even when faithful", "here's the plan we agreed on", "Here's the plan we agreed on",
       Reason::ChatReply},
      {"a typographic apostrophe is not the opening", "here\u2019s the plan", "Here\u2019s the plan", std::nullopt},
      {"a meta phrase after a first line", "we meet at noon", "We meet at noon.\nPolished version: We meet at noon.",
       Reason::ChatReply},
      {"refusal opening", "call mom", "I can't help with that request.", Reason::ChatReply},
      {"seven content words are never judged by overlap", "alpha bravo charlie delta echo foxtrot golf",
       "Completely unrelated sentence here", std::nullopt},
      {"3 of 8 content words kept", eight, "alpha bravo charlie zulu yankee", Reason::ReplacedSpeech},
      {"short words and stopwords do not count", eight + " a an it is of to",
       "alpha bravo charlie a an it is of to", Reason::ReplacedSpeech},
      {"9 of 20 kept is not below 45%", distinct_words(20, 'k'), distinct_words(9, 'k'), std::nullopt},
      {"8 of 20 kept is", distinct_words(20, 'k'), distinct_words(8, 'k'), Reason::ReplacedSpeech},
      {"a greeting nobody said", "see you at noon", "Hi Sam,\nSee you at noon.", Reason::InventedWrapper},
      {"a greeting the speaker said", "hi sam see you at noon", "Hi Sam,\nSee you at noon.", std::nullopt},
      {"a greeting of one word is not judged", "see you at noon", "Hi,\nSee you at noon.", std::nullopt},
      {"a closing thank you", "see you at noon", "See you at noon.\n\nThank you\n", Reason::InventedWrapper},
      {"a closing thanks", "see you at noon", "See you at noon.\nThanks!", Reason::InventedWrapper},
      {"thank you was said", "thank you see you at noon", "See you at noon.\nThank you", std::nullopt},
      {"thank you so much is not judged", "see you at noon", "See you at noon.\nThank you so much", std::nullopt},
      {"a sign-off nobody said", "see you at noon", "See you at noon. Best regards", Reason::InventedWrapper},
      {"a sign-off the speaker said", "see you at noon best regards", "See you at noon.\nBest regards",
       std::nullopt},
      {"let me know if you have any questions", "send it", "Send it. Let me know if you have any questions.",
       Reason::InventedWrapper},
      {"a refusal before a wrapper", "see you at noon", "Hi Sam,\nPolished version: see you at noon",
       Reason::ChatReply},
      {"an accepted polish", "um so we meet at noon right", "So we meet at noon, right?", std::nullopt},
  };
  // The row name in the failure output tells which judgement changed.
  for (const Row& r : rows) EXPECT_EQ(check_polish_reply(r.transcript, r.reply), r.reason) << r.name;
}

TEST(ReplyCheck, CutsWords) {
  using Set = std::set<std::string, std::less<>>;
  // Full lower-casing first, then every byte that is not an ASCII letter or
  // digit cuts: "don't" gives "don", "Über" "ber", "café" "caf".
  EXPECT_EQ(content_words("I don't go to the Market, OK? \u00dcber caf\u00e9 ID42 market"),
            (Set{"don", "market", "ber", "caf", "id42"}));
  // Splits where a lower-case letter meets a capital and where a run of capitals meets a
  // capitalised word, then cuts each token to five characters; "abc1Def" is not split at the digit
  // and becomes "abc1d".
  EXPECT_EQ(score_tokens("XMLParser camelCase abc1Def the dictation an ok"),
            (std::vector<std::string>{"xml", "parse", "camel", "case", "abc1d", "dicta"}));
  // The lookup is exact and case-sensitive: "Would" and the cut "wouldn" are not stopwords.
  EXPECT_TRUE(is_stopword("would"));
  EXPECT_FALSE(is_stopword("Would"));
  EXPECT_FALSE(is_stopword("wouldn"));
}

TEST(ReplyCheck, ScoresPolish) {
  struct Row {
    const char* name;
    std::string spoken;
    std::optional<std::string> reference;
    std::string reply;
    std::optional<PolishScoresSnap> scores;
  };
  // Fields run kept, added, spoken count, added count. In "please send the report now please",
  // "please", "now" and "please" are added: 3 of the reply's 5 tokens gives 0.6. Words of the
  // selection count as neither added nor spoken, and speech with no tokens gives no scores.
  const Row rows[] = {
      {"only stopwords and short words", "I am at it, ok", std::nullopt, "I am at it", std::nullopt},
      {"the reply is the speech", "send the report today", std::nullopt, "send the report today",
       PolishScoresSnap{1.0F, 0.0F, 3, 0}},
      {"dictation and dictator are one token", "dictation", std::nullopt, "dictator", PolishScoresSnap{1.0F, 0.0F, 1, 0}},
      {"added words, repeats counted", "send the report", std::nullopt, "please send the report now please",
       PolishScoresSnap{1.0F, 0.6F, 2, 3}},
      {"a token of the selection is not added", "send the report", "quarterly figures",
       "send the quarterly report", PolishScoresSnap{1.0F, 0.0F, 2, 0}},
      {"half the speech kept", "alpha bravo charlie delta", std::nullopt, "alpha bravo",
       PolishScoresSnap{0.5F, 0.0F, 4, 0}},
      {"an empty reply", "alpha bravo", std::nullopt, "", PolishScoresSnap{0.0F, 0.0F, 2, 0}},
  };
  for (const Row& r : rows) {
    // Turns the row's string into a view of it, which stays valid while the row lives.
    const auto reference = r.reference ? std::optional<std::string_view>(*r.reference) : std::nullopt;
    EXPECT_EQ(score_polish(r.spoken, reference, r.reply), r.scores) << r.name;
  }

  // Counts stop at 65,535.
  const auto big = score_polish(distinct_words(70000, 'q'), std::nullopt, distinct_words(70000, 'z'));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->spoken_words, 65535);
  EXPECT_EQ(big->added_words, 65535);
  // No spoken word is kept and every reply word is added, so the ratios still reach their ends
  // while the counts are capped.
  EXPECT_EQ(big->kept, 0.0F);
  EXPECT_EQ(big->added, 1.0F);
}

TEST(ReplyCheck, StripsTheRepeatedFieldTail) {
  struct Row {
    const char* name;
    std::optional<std::string> field;
    std::string transcript;
    std::string polished;
    std::optional<std::string> result;
  };
  // Only the field's last line is matched, case-insensitively and word by word with punctuation
  // kept, and leading white space of the reply goes with the repeat. A field ending in an
  // ellipsis, a repeat the speaker said even with other punctuation, or a reply that would be left
  // empty gives no result. With "a b a b", all four words are removed before "c d" rather than
  // two.
  const Row rows[] = {
      {"the end of the field repeated", "Please send it to John Smith", "will review it", "John Smith will review it",
       "will review it"},
      {"the speaker said it", "Please send it to John Smith", "John Smith will review it",
       "John Smith will review it", std::nullopt},
      {"a field cut short", "Please send it to John Smith\u2026", "will review it", "John Smith will review it",
       std::nullopt},
      {"nothing but the repeat", "talk to John Smith", "x", "  John Smith  ", std::nullopt},
      {"no field", std::nullopt, "will review it", "John Smith will review it", std::nullopt},
      {"a blank field", " \n ", "will review it", "John Smith will review it", std::nullopt},
      {"whole words, case ignored, punctuation kept", "Hello, World.", "next one", "  world. Next one",
       "Next one"},
      {"punctuation differs", "Hello World.", "next", "World next", std::nullopt},
      {"only the last line", "John Smith\nsay hi  \n", "next", "John Smith said hi", std::nullopt},
      {"the longest repeat first", "a b a b", "c", "a b a b\n\tc d", "c d"},
      {"the speaker's words normalised", "Call me, maybe", "maybe, tomorrow", "Maybe tomorrow", std::nullopt},
  };
  for (const Row& r : rows) {
    // Same conversion as in the scoring test; the view points into the row.
    const auto field = r.field ? std::optional<std::string_view>(*r.field) : std::nullopt;
    EXPECT_EQ(strip_repeated_field_tail(field, r.transcript, r.polished), r.result) << r.name;
  }
}

}  // namespace
}  // namespace dikto::modes::prompt
