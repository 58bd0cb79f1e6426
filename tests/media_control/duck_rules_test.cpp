// The arithmetic and text rules of the duck: quiet levels, the baseline to
// remember, which sessions are the program's own, and application names.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "media_control/decision.hpp"
#include "media_control/duck.hpp"

namespace dikto::media_control {
namespace {

TEST(DuckRules, QuietLevelsArePowersOfTheDuckFactor) {
  const auto& q = quiet_levels();
  const double expected[] = {0.15, 0.0225, 0.003375, 0.00050625, 0.0000759375, 0.0000113906};
  for (std::size_t k = 0; k < q.size(); ++k) EXPECT_NEAR(q[k], expected[k], expected[k] * 1e-5) << k;
}

struct QuietCase {
  float live, baseline;
  bool expected;
};

TEST(DuckRules, LooksQuietedFromItsBaseline) {
  const QuietCase cases[] = {
      {0.12f, 0.8f, true},     // the first level, 0.12, within 0.08
      {0.19f, 0.8f, true},     // still within 0.08 of 0.12
      {0.21f, 0.8f, false},    //
      {0.018f, 0.8f, true},    // the second level, 0.018, within 0.01
      {0.0f, 0.8f, false},     // silence is no quiet level
      {0.15f, 1.3f, true},     // the baseline counts up to 1.0
      {0.05f, 0.05f, true},    // within 0.08 of 0.0075
      {0.8f, 0.8f, false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_quieted_from(c.live, c.baseline), c.expected) << c.live << " of " << c.baseline;
}

TEST(DuckRules, LooksAlreadyDuckedOnlyWithoutABaseline) {
  // Held: above 0.0 and at most 0.0325, or strictly between 0.07 and 0.23.
  const std::pair<float, bool> cases[] = {
      {0.12f, true},    {0.02f, true},    {1.0f, false},    {0.99f, false},  {0.0f, false},
      {0.0001f, true},  {0.0324f, true},  {0.0326f, false}, {0.0699f, false}, {0.0701f, true},
      {0.2299f, true},  {0.2301f, false}, {0.5f, false},
  };
  for (const auto& [live, held] : cases) {
    EXPECT_EQ(looks_already_ducked(live, false), held) << live;
    EXPECT_FALSE(looks_already_ducked(live, true)) << live;
  }
}

struct BaselineCase {
  float live;
  std::optional<float> ledger;
  float expected;
};

TEST(DuckRules, BaselineToRemember) {
  const BaselineCase cases[] = {
      {0.12f, 0.8f, 0.8f},          // at the first quiet level of the recorded 0.8
      {0.9f, 0.5f, 0.9f},           // the user turned it up
      {0.0f, std::nullopt, 0.0f},   // silent, nothing recorded
      {0.3f, std::nullopt, 0.3f},   //
      {2.0f, std::nullopt, 1.5f},   // clamped
      {0.5f, 0.51f, 0.5f},          // within 0.02: the live level
      {0.5f, 0.0005f, 0.5f},        // a silent record is ignored
      {0.4f, 0.45f, 0.45f},         // below the record by more than 0.02
      {0.5f, 0.4f, 0.5f},           // above the record: the live level
      {0.1f, 1.7f, 1.5f},           // clearly below: the record, clamped
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(resolve_baseline_volume(c.live, c.ledger), c.expected) << c.live;
  }
}

TEST(DuckRules, ApplicationNameFromTheIdentifier) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(a|b\c.exe%bX)", "c.exe"},
      {"pulse|/usr/bin/paplay%b17", "paplay"},
      {R"({0.0.0}|\Device\Harddisk\Player.exe%B{x})", "Player.exe"},
      {"  |  spaced name  %b1", "spaced name"},
      {"plain", "plain"},
      {"a%bb%Bc", "a"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(app_name_from_path(id), name) << id;
}

TEST(DuckRules, OwnProcessPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"DIKTO", true},
      {"dikto.exe", true},
      {"Dikto-Voice.EXE", true},
      {" dikto ", true},
      {"dikto.Exe", false},  // a mixed-case extension is not removed
      {R"(C:\Program Files\Dikto\dikto.Exe)", true},
      {"/opt/dikto-voice/bin/helper", true},
      {"pulse|/usr/lib/dikto/dikto%b3", true},
      {"diktoo", false},
      {"player.exe", false},
      {".exe", false},
  };
  for (const auto& [text, own] : cases) EXPECT_EQ(is_own_process_path(text), own) << text;
}

TEST(DuckRules, DescendantsWithinEightGenerations) {
  // own = 1; 11 is its child, 12 the grandchild ... 18 the eighth generation.
  platform::ProcessParents parents{{11, 1}};
  for (std::uint32_t pid = 12; pid <= 20; ++pid) parents[pid] = pid - 1;
  parents[30] = 30;  // its own parent
  parents[31] = 0;
  EXPECT_TRUE(is_descendant_process(11, 1, parents));
  EXPECT_TRUE(is_descendant_process(18, 1, parents));
  EXPECT_FALSE(is_descendant_process(19, 1, parents));  // nine generations down
  EXPECT_FALSE(is_descendant_process(30, 1, parents));
  EXPECT_FALSE(is_descendant_process(31, 1, parents));
  EXPECT_FALSE(is_descendant_process(99, 1, parents));
  EXPECT_FALSE(is_descendant_process(11, 0, parents));
  EXPECT_FALSE(is_descendant_process(11, 1, {}));
}

}  // namespace
}  // namespace dikto::media_control
