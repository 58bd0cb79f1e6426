/*
 * Tests that each overlay state is written as JSON with fixed key order and read aloud with a
 * fixed announcement. The Golden table pairs one value of each variant with its exact JSON text
 * and optional screen-reader text, and the first test checks the table against
 * serialize_overlay_state_json and overlay_announce_text. A second test covers optional keys,
 * non-finite levels and fallback announcements. The last test has Python's json module read the
 * same texts back, checking that key order and 32-bit Recording levels survive a round trip.
 */
#include "overlay/state_json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/audio_tools.hpp"

namespace dikto::overlay {
namespace {

namespace os = state::overlay_state;

// One expected outcome: a state, the exact JSON it must serialize to, and its announcement.
struct Golden {
  state::OverlayState state;
  std::string json;
  // std::nullopt means the state must produce no announcement, as for Hidden and ShortPress.
  std::optional<std::string> announce;
};

// One value of every variant, with the texts the page and screen readers get.
std::vector<Golden> goldens() {
  // Entries must stay in the variant's declaration order, since the first test compares each
  // entry's position with the state's variant index; the ClipboardFallback count is the largest
  // 64-bit unsigned value, so it must be written in full digits.
  return {
      {os::Hidden{}, R"j({"kind":"Hidden"})j", std::nullopt},
      {os::Dormant{"Email", "oklch(70% 0.1 250)", false, std::nullopt, true},
       R"j({"kind":"Dormant","mode_name":"Email","accent_color":"oklch(70% 0.1 250)","sensitive_app":false,)j"
       R"j("last_transcription_preview":null,"can_retranscribe":true})j",
       "Idle, Email mode"},
      {os::Listening{true}, R"j({"kind":"Listening","sensitive_app":true})j", "Listening"},
      {os::Starting{}, R"j({"kind":"Starting"})j", "Starting microphone"},
      {os::ShortPress{}, R"j({"kind":"ShortPress"})j", std::nullopt},
      {os::Recording{0.42F, true, false, true, false, true, "Slack", {"app", "selection"}, false},
       R"j({"kind":"Recording","level":0.42,"is_command":true,"is_voice_edit":false,"voice_edit_has_selection":true,)j"
       R"j("sensitive_app":false,"context_active":true,"context_label":"Slack","context_sources":["app","selection"],)j"
       R"j("capture_silent":false})j",
       "Recording"},
      {os::Processing{3, 7, 2, "Slow response...", true, false, std::nullopt, {}},
       R"j({"kind":"Processing","elapsed_secs":3,"expected_secs":7,"attempt":2,"message":"Slow response...",)j"
       R"j("is_voice_edit":true,"context_active":false,"context_label":null,"context_sources":[]})j",
       "Transcribing"},
      {os::Success{std::nullopt, false, std::nullopt, {}, true},
       R"j({"kind":"Success","context_active":false,"context_label":null,"context_sources":[],"copied":true})j",
       "Dictation complete"},
      {os::ClipboardFallback{"Notes", 18446744073709551615ULL},
       R"j({"kind":"ClipboardFallback","target_app_label":"Notes","char_count":18446744073709551615})j",
       "Copied \u2014 paste in Notes"},
      {os::Error{"Say \"hi\"\n", false}, R"j({"kind":"Error","message":"Say \"hi\"\n","can_retranscribe":false})j",
       "Error: Say \"hi\"\n"},
      {os::NeedsFix{"cloud_key_missing", "Add API key", "default"},
       R"j({"kind":"NeedsFix","code":"cloud_key_missing","message":"Add API key","mode_id":"default"})j",
       "Add API key"},
      {os::Status{"Mode: Email", std::nullopt}, R"j({"kind":"Status","message":"Mode: Email","highlight":null})j",
       "Mode: Email"},
      {os::Cancelling{}, R"j({"kind":"Cancelling"})j", "Cancelling"},
      {os::SensitiveAppPeek{}, R"j({"kind":"SensitiveAppPeek"})j", "Sensitive app, local only"},
  };
}

TEST(OverlayStateJson, EveryVariantWritesItsGoldenTextAndAnnouncement) {
  const auto all = goldens();
  // A new variant without a golden entry changes the variant size and fails here before any text
  // is compared.
  ASSERT_EQ(all.size(), std::variant_size_v<state::OverlayState>);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].json);
    EXPECT_EQ(all[i].state.index(), i);  // declaration order
    EXPECT_EQ(serialize_overlay_state_json(all[i].state), all[i].json);
    EXPECT_EQ(overlay_announce_text(all[i].state), all[i].announce);
  }
}

// Success with word_count 0 still writes the key, whereas the golden Success with std::nullopt
// leaves it out.
TEST(OverlayStateJson, OptionalKeysAndOddValues) {
  EXPECT_EQ(serialize_overlay_state_json(os::Success{0, false, std::nullopt, {}, false}),
            R"j({"kind":"Success","word_count":0,"context_active":false,"context_label":null,"context_sources":[],)j"
            R"j("copied":false})j");
  // JSON has no NaN or infinity, so both levels must be written as null.
  for (float level : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    os::Recording r;
    r.level = level;
    EXPECT_TRUE(serialize_overlay_state_json(r).starts_with(R"j({"kind":"Recording","level":null,"is_command")j"));
  }
  os::Status highlighted{"Mode: Email", "Email"};
  EXPECT_EQ(serialize_overlay_state_json(highlighted), R"j({"kind":"Status","message":"Mode: Email","highlight":"Email"})j");
  // An empty label and a missing label both fall back to the generic clipboard announcement.
  EXPECT_EQ(overlay_announce_text(os::ClipboardFallback{"", 3}), "Copied to clipboard \u2014 paste manually");
  EXPECT_EQ(overlay_announce_text(os::ClipboardFallback{std::nullopt, 3}), "Copied to clipboard \u2014 paste manually");
  os::Recording silent;
  silent.capture_silent = true;
  // A silent capture overrides the plain "Recording" announcement.
  EXPECT_EQ(overlay_announce_text(silent), "No sound from the microphone");
}

// Python's json reads every golden text back with its keys in the written
// order, and each Recording level as the same 32-bit float.
TEST(OverlayStateJson, PythonReadsTheTextsBackInKeyOrder) {
  // Skips rather than fails on machines without python3, so the round trip is only checked where
  // Python exists.
  if (!test_audio::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  std::vector<std::string> texts;
  for (const Golden& g : goldens()) texts.push_back(g.json);
  // Besides 0.42, the list covers a tiny value, the largest finite float, the smallest normal
  // float, and the float nearest one third; each must be written with enough digits to read back
  // to the same bits.
  std::vector<float> levels = {0.42F, 1e-7F, 0.1F, 3.4028235e38F, 1.17549435e-38F, 0.333333343F};
  for (float level : levels) {
    os::Recording r;
    r.level = level;
    texts.push_back(serialize_overlay_state_json(r));
  }
  test_audio::TempDir dir;
  const auto input = dir.path() / "states.jsonl";
  const auto output = dir.path() / "read.txt";
  {
    // Binary mode keeps each line ending a bare newline, so Python reads exactly one JSON text per
    // line.
    std::ofstream out(input, std::ios::binary);
    for (const std::string& t : texts) out << t << '\n';
  }
  // Per line: the keys in order, and for a number level its 32-bit pattern.
  const std::string script =
      "import json,struct,sys\n"
      "out=open(sys.argv[2],'w')\n"
      "for line in open(sys.argv[1],encoding='utf-8'):\n"
      "  pairs=json.loads(line,object_pairs_hook=lambda p:p)\n"
      "  keys=','.join(k for k,_ in pairs)\n"
      "  level=dict(pairs).get('level')\n"
      "  bits=struct.unpack('<I',struct.pack('<f',level))[0] if isinstance(level,float) else ''\n"
      "  out.write(keys+' '+str(bits)+'\\n')\n";
  // The script's object_pairs_hook keeps each object as a list of pairs, so the keys come out in
  // written order; struct rounds the parsed double to a little-endian float and prints its bits.
  ASSERT_EQ(test_audio::run({"python3", "-c", script, input.string(), output.string()}), 0);
  std::ifstream in(output);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // The keys as written: every "key": in order.
    std::string keys;
    // Each key ends at the first quote-colon after it. For {"kind":"Hidden"} the pair is found at
    // 6, the rfind from 5 finds the quote at 1, and substr(2, 4) gives "kind".
    for (std::size_t at = texts[i].find("\":"); at != std::string::npos; at = texts[i].find("\":", at + 1)) {
      const std::size_t open = texts[i].rfind('"', at - 1);
      if (!keys.empty()) keys += ',';
      keys += texts[i].substr(open + 1, at - open - 1);
    }
    std::string expected = keys + ' ';
    // Lines past the goldens are the extra Recording texts, which expect the bits of the level
    // they were built from.
    if (i >= goldens().size()) expected += std::to_string(std::bit_cast<std::uint32_t>(levels[i - goldens().size()]));
    // Golden entry 5 is the Recording with level 0.42, the only golden that has a number level.
    if (i == 5) expected += std::to_string(std::bit_cast<std::uint32_t>(0.42F));
    EXPECT_EQ(line, expected);
  }
}

}  // namespace
}  // namespace dikto::overlay
