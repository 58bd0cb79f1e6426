/*
 * Tests the parsing of Whisper verbose JSON replies. Documented reply shapes are read from fixture
 * files, while word-to-segment matching and error messages use inline bodies. The
 * seconds-to-milliseconds rounding and the dropping of segments through verbose_whisper_result are
 * checked directly, and so are the debug log lines of dropped segments. Error texts are matched by
 * prefix only, so extra detail may follow them.
 */
#include "stt/verbose_json.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace dikto::stt {
namespace {

// Reads the whole fixture as binary. A file that cannot be opened gives an empty string, which the
// parser rejects as EOF.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(DIKTO_FIXTURES_DIR) + "/stt/verbose/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(VerboseWhisper, DocumentedReplyShapes) {
  struct Row {
    const char* file;
    std::string text;
    std::string language;
    std::vector<TimedWord> words;
    float confidence;
  };
  // Word times are in milliseconds: the segment words of two_segments.json span 0 to 500 and 1000
  // to 1400. The text of plain.json is kept verbatim, outer blanks included.
  const Row rows[] = {
      {"plain.json", "  Hello there, this is plain JSON.  ", "unknown", {}, 0.9F},
      {"two_segments.json", "Hello. World.", "english", {{"Hello.", 0, 500, 0}, {"World.", 1000, 1400, 0}}, -0.25F},
      // Dropped above a compression ratio of 2.4, and for no_speech_prob above
      // 0.6 with avg_logprob below -1.0; words outside kept segments go too.
      {"hallucinated.json", "one four five", "english", {{"one", 100, 900, 0}, {"four", 3100, 4050, 0}, {"", 5200, 5300, 0}},
       -0.2F},
      {"all_dropped.json", "", "", {}, 0.0F},
  };
  for (const auto& row : rows) {
    auto r = parse_verbose_whisper(fixture(row.file));
    ASSERT_TRUE(r) << row.file << ": " << r.error();
    EXPECT_EQ(r->text, row.text) << row.file;
    EXPECT_EQ(r->language, row.language) << row.file;
    EXPECT_EQ(r->words, row.words) << row.file;
    EXPECT_FLOAT_EQ(r->confidence, row.confidence) << row.file;
  }
}

TEST(VerboseWhisper, WordMustLieInsideAKeptSegment) {
  struct Row {
    const char* name;
    std::string body;
    std::size_t kept;
  };
  // The word runs from 2.00 s to 2.52 s, which is 2000 to 2520 ms.
  const std::string word = R"("words":[{"word":"w","start":2.00,"end":2.52}])";
  // The first segment ends at 2.48 s, only 40 ms before the word's end, so the word is kept. The
  // second ends 120 ms early, so the word is dropped. The third starts at 2.10 s, after the word's
  // start, which also drops it.
  const Row rows[] = {
      {"ends within 50 ms after the segment",
       R"({"text":"","segments":[{"start":1.50,"end":2.48,"avg_logprob":-0.1}],)" + word + "}", 1},
      {"ends later", R"({"text":"","segments":[{"start":1.50,"end":2.40,"avg_logprob":-0.1}],)" + word + "}", 0},
      {"starts before the segment",
       R"({"text":"","segments":[{"start":2.10,"end":3.00,"avg_logprob":-0.1}],)" + word + "}", 0},
  };
  for (const auto& row : rows) {
    auto r = parse_verbose_whisper(row.body);
    ASSERT_TRUE(r) << row.name << ": " << r.error();
    EXPECT_EQ(r->words.size(), row.kept) << row.name;
  }
}

TEST(VerboseWhisper, MillisecondsFromSeconds) {
  // Rounds half up to the nearest millisecond (1.0005 to 1001, 0.0004 to 0, 0.0005 to 1).
  // Negatives and NaN give 0, and values beyond the uint32 range clamp to 4294967295.
  EXPECT_EQ(seconds_to_ms(1.0005), 1001U);
  EXPECT_EQ(seconds_to_ms(-0.2), 0U);
  EXPECT_EQ(seconds_to_ms(std::numeric_limits<double>::quiet_NaN()), 0U);
  EXPECT_EQ(seconds_to_ms(0.0004), 0U);
  EXPECT_EQ(seconds_to_ms(0.0005), 1U);
  EXPECT_EQ(seconds_to_ms(4294967.295), 4294967295U);
  EXPECT_EQ(seconds_to_ms(1e12), 4294967295U);
}

TEST(VerboseWhisper, NotANumberNeverDrops) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  VerboseWhisperJson reply;
  // Segments carrying NaN scores must both be kept, their texts joined with a single space.
  reply.segments = {{"a", 0, 1, -5.0, nan, nan}, {"b", 1, 2, nan, 0.9, 1.0}};
  const auto r = verbose_whisper_result(reply);
  EXPECT_EQ(r.text, "a b");
}

TEST(VerboseWhisper, DroppedSegmentLoggedAtDebug) {
  dikto::testing::LogCapture logs;
  ASSERT_TRUE(parse_verbose_whisper(fixture("hallucinated.json")));
  // The first drop in hallucinated.json comes from a compression ratio of 2.41, above 2.4. The
  // second comes from a no_speech_prob of 0.7, above 0.6, together with an avg_logprob of -1.2,
  // below -1.0. Every value is printed with three decimals.
  EXPECT_EQ(logs.at(log::Level::Debug),
            (std::vector<std::string>{
                "whisper_segment_drop no_speech_prob=0.100 avg_logprob=-0.300 compression_ratio=2.410",
                "whisper_segment_drop no_speech_prob=0.700 avg_logprob=-1.200 compression_ratio=1.000"}));
}

TEST(VerboseWhisper, UndecodableReplies) {
  using ::testing::StartsWith;
  struct Row {
    std::string body;
    std::string error;
  };
  const Row rows[] = {
      {R"({"language":"en"})", "verbose json: missing field `text`"},
      {R"({"text":"a","segments":[{"start":0,"end":1}]})", "verbose json: missing field `avg_logprob`"},
      {R"({"text":"a","segments":null})", "verbose json: invalid type: unit value, expected a sequence"},
      {R"({"text":"a","words":null})", "verbose json: invalid type: unit value, expected a sequence"},
      {R"({"text":"a","words":[{"word":"w","start":0}]})", "verbose json: missing field `end`"},
      {R"({"text":"a","text":"b"})", "verbose json: duplicate field `text`"},
      {R"("text")", "verbose json: invalid type: string \"text\", expected struct VerboseWhisperJson"},
      {R"({"text":"a","segments":[1]})", "verbose json: invalid type: integer `1`, expected struct VerboseWhisperSegment"},
      {R"({"text":"a","words":[true]})", "verbose json: invalid type: boolean `true`, expected struct VerboseWhisperWord"},
      {"", "verbose json: EOF while parsing a value"},
  };
  for (const auto& row : rows) {
    auto r = parse_verbose_whisper(row.body);
    ASSERT_FALSE(r) << row.body;
    // A prefix match allows any position detail that may follow the message.
    EXPECT_THAT(r.error(), StartsWith(row.error)) << row.body;
  }
}

}  // namespace
}  // namespace dikto::stt
