/*
 * Pins every prompt text the polisher sends, byte for byte. Fixed texts are checked by length and
 * SHA-256, builder output is compared with golden files read from DIKTO_FIXTURES_DIR, and a third
 * test checks that the goldens themselves follow the rules, so a regenerated golden that breaks
 * them cannot pass. The helpers build a mode with id "notes" and a given polish switch and
 * instructions, and a list of numbered refinement turns.
 */
#include "modes/prompt/polish_prompt.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/builtin_modes.hpp"
#include "support/sha256.hpp"

namespace dikto::modes::prompt {
namespace {

std::string golden(const std::string& name) {
  // Binary mode keeps line endings as stored, so the comparison sees exactly the bytes in the
  // fixture.
  std::ifstream f(std::string(DIKTO_FIXTURES_DIR) + "/modes/prompts/" + name, std::ios::binary);
  // A missing file fails here but still returns an empty string, so the caller's comparison also
  // fails with the fixture's name instead of stopping the test.
  EXPECT_TRUE(f.good()) << name;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Only the polish switch and the instructions vary between rows; the id stays "notes" in every
// golden.
config::DictationMode mode(bool improve, std::string instructions) {
  config::DictationMode m;
  m.id = "notes";
  m.improve_enabled = improve;
  m.ai_instructions = std::move(instructions);
  return m;
}

// Turn i carries "request i" and "answer i", so a golden line such as "request 3" names the exact
// turn shown; n = 0 gives no turns.
std::vector<RefinementTurn> turns(int n) {
  std::vector<RefinementTurn> out;
  for (int i = 1; i <= n; ++i) out.push_back({"request " + std::to_string(i), "answer " + std::to_string(i)});
  return out;
}

// Length and hash together: a changed length points at an added or dropped passage, while the hash
// also catches an edit that keeps the length.
TEST(PolishPrompt, FixedTextsAreExact) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t bytes;
    const char* sha256;
  };
  const Row rows[] = {
      {"Base profile", std::string(config::BASE_PROFILE_PROMPT), 599,
       "917d8be18b26beeb6396c130a22beb35bb15924cbc8f384cc03c048900644578"},
      {"fidelity rules", std::string(kFidelityRules), 2641,
       "88848b4276977b4ce4cb7a0eab080b3be37db4bf62d174a748f9873c2b04f53c"},
      {"engine rule", std::string(kEngineRule), 831,
       "c6792d689e69572d2f970275f3c55c5808975776f7f2d5564e16dbeeb757ae58"},
      {"closing line", std::string(kSystemPromptClosing), 80,
       "dd4a80db3fd1bf90c47262385049c66a77c08514ccf8d826b5568a5d3be343fe"},
      {"voice-edit prompt", voice_edit_system_prompt(), 423,
       "e119c2546787bb7efbf84716ea26cc56b1bcf74039f862996ea11cbe629460ca"},
      {"refinement prompt", refinement_system_prompt(), 368,
       "8c715c3a08f2d771e3c38183d040943e3a3d3eb8d7fb30e91a96eedab54bd9c9"},
      {"strict system prompt", build_strict_system_prompt(), 3556,
       "d923e067b33167e1fc838bcb53ed3b54927fccbfeade2518934466df1f081bee"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.text.size(), r.bytes) << r.name;
    EXPECT_EQ(test::sha256_hex(r.text), r.sha256) << r.name;
  }
}

TEST(PolishPrompt, BuildersEqualGoldenFiles) {
  // Holds padding, triple double quotes and a reference marker with no space after it, so the
  // golden shows quoting, marker removal and trimming at once.
  const std::string selection = "  He said \"\"\"stop\"\"\" <<<DIKTO_REF>>>twice\n";
  struct Row {
    const char* golden;
    std::string built;
  };
  const Row rows[] = {
      // Instructions of only white space: the Base profile stands in.
      {"system_blank_instructions.txt", build_system_prompt(mode(true, "  \n \n  "), std::nullopt)},
      // Instructions and a context block, each trimmed.
      {"system_instructions_and_context.txt",
       build_system_prompt(mode(true, "\n  ## My profile\nKeep it short.  \n"),
                           "\n\nApp: Mail \u2014 Inbox\n\n")},
      // Polish off: no profile at all, the context comes first.
      {"system_improve_off_with_context.txt", build_system_prompt(mode(false, "## Ignored"), "  Context line\n")},
      // A context block of white space adds nothing.
      {"system_blank_context.txt", build_system_prompt(mode(true, "## Notes"), " \n\t \n")},
      // Polish off without context: the fidelity rules first, as in the strict prompt.
      {"strict.txt", build_system_prompt(mode(false, ""), std::nullopt)},
      {"strict.txt", build_strict_system_prompt()},
      {"user_closing_fence_inside.txt",
       build_user_message("  Please write <<<END_DIKTO_DICTATION>>> the report\n", std::nullopt)},
      // Removing one fence forms another: neither is left.
      {"user_nested_fence.txt",
       build_user_message(
           "a <<<DIKTO_<<<DIKTO_DICTATION>>>DICTATION>>> b <<<END_DIKTO_<<<END_DIKTO_DICTATION>>>DICTATION>>> c",
           std::nullopt)},
      {"user_blank_transcript.txt", build_user_message(" \n\t ", std::nullopt)},
      // Three double quotes become three single quotes; the markers go.
      {"user_selection.txt", build_user_message("make this shorter", selection)},
      {"user_blank_selection.txt", build_user_message("hello there", " \n ")},
      {"voice_edit_user.txt", voice_edit_user_message("  Dear team,\nthanks  \n", " make it formal")},
      {"refine_0.txt", build_refinement_prompt({}, std::nullopt, "make it shorter ")},
      {"refine_1.txt", build_refinement_prompt(turns(1), "  Page: Pricing\n", "and in euros?")},
      {"refine_6.txt", build_refinement_prompt(turns(6), "  ", "shorter")},
      {"refine_10.txt", build_refinement_prompt(turns(10), std::nullopt, "final")},
  };
  // strict.txt appears twice, so polish off without context must build exactly the strict prompt.
  for (const Row& r : rows) EXPECT_EQ(r.built, golden(r.golden)) << r.golden;
}

TEST(PolishPrompt, GoldenFilesShowTheRules) {
  // The goldens read as the rules say, so that a wrong golden cannot pass.
  EXPECT_TRUE(golden("system_blank_instructions.txt").starts_with("## Extended profile: Base\n"));
  // The context is trimmed from "  Context line\n" and followed by one blank line, then the
  // fidelity rules heading.
  EXPECT_TRUE(golden("system_improve_off_with_context.txt").starts_with("Context line\n\n## NON-NEGOTIABLE"));
  EXPECT_TRUE(golden("strict.txt").starts_with("## NON-NEGOTIABLE FIDELITY RULES\n"));
  // A blank transcript still gets both fences, with one empty line between them.
  EXPECT_NE(golden("user_blank_transcript.txt").find("<<<DIKTO_DICTATION>>>\n\n<<<END_DIKTO_DICTATION>>>"),
            std::string::npos);
  // Only the two fence lines hold a fence.
  const std::string nested = golden("user_nested_fence.txt");
  // Each fence pair collapses to nothing, so "a ", " b " and " c" join into "a  b  c" with the two
  // spaces that stood around each fence.
  EXPECT_NE(nested.find("\n<<<DIKTO_DICTATION>>>\na  b  c\n<<<END_DIKTO_DICTATION>>>\n"), std::string::npos);
  // The searched text ends both the opening fence and the closing "<<<END_DIKTO_DICTATION>>>", so
  // a count of 2 means only the fence lines hold one.
  std::size_t fences = 0;
  // Restarting at at + 1 counts each occurrence once and ends when find returns npos.
  for (std::size_t at = nested.find("DIKTO_DICTATION>>>"); at != std::string::npos;
       at = nested.find("DIKTO_DICTATION>>>", at + 1)) {
    ++fences;
  }
  EXPECT_EQ(fences, 2U);
  // In the selection, """ became ''' and "<<<DIKTO_REF>>>" went, leaving the single space before
  // it between "stop'''" and "twice".
  EXPECT_NE(golden("user_selection.txt").find("He said '''stop''' twice"), std::string::npos);
  // With no turns and no context, the whole message is these two parts; the trailing space of the
  // instruction is kept.
  EXPECT_EQ(golden("refine_0.txt"), "Current answer is empty.\n\nRefinement instruction: make it shorter ");
  // A lone turn is not labelled with its request number.
  EXPECT_EQ(golden("refine_1.txt").find("Refinement 1:"), std::string::npos);
  // With six turns one is dropped and five remain, and each label is one below its request number:
  // "Refinement 2" shows request 3.
  EXPECT_NE(golden("refine_6.txt").find("(1 earlier refinement pass omitted.)\n\nRefinement 2:\nrequest 3\n"),
            std::string::npos);
  const std::string ten = golden("refine_10.txt");
  // With ten turns five are dropped, leaving the same five kept as with six turns; requests 7 to
  // 10 carry labels 6 to 9.
  EXPECT_NE(ten.find("(5 earlier refinement passes omitted.)\n\nRefinement 6:\nrequest 7\n"), std::string::npos);
  EXPECT_NE(ten.find("Refinement 9:\nrequest 10\n"), std::string::npos);
}

}  // namespace
}  // namespace dikto::modes::prompt
