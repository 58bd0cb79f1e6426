/*
 * Checks the environment readers and SetOnce. flag matches a variable against a list of accepted
 * texts, and level reads a small number; both compare exactly, with no trimming, case folding or
 * leading zeros. read returns the raw text but nothing for a value containing a byte such as 0xff.
 * SetOnce lets exactly one of several racing set calls store its value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/env.hpp"
#include "core/set_once.hpp"

namespace dikto::env {
namespace {

constexpr const char* kVar = "DIKTO_TEST_SWITCH";

struct Case {
  const char* value;  // nullptr: unset
  bool one_or_true;
  bool one_only;
  int level;
};

TEST(Env, SwitchesCompareExactly) {
  // Only "1" and "2" give a non-zero level. "3", padded text or a leading zero all give 0, and
  // only the exact listed texts turn a flag on.
  const Case cases[] = {
      {nullptr, false, false, 0},
      {"", false, false, 0},
      {"1", true, true, 1},
      {"2", false, false, 2},
      {"3", false, false, 0},
      {"01", false, false, 0},
      {"2 ", false, false, 0},
      {" 1", false, false, 0},
      {"true", true, false, 0},
      {"TRUE", false, false, 0},
      {"True", false, false, 0},
      {"yes", false, false, 0},
      {"1\xff", false, false, 0},
      {"\xff", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      // The last argument, 1, overwrites the previous case's value, so each case starts from its
      // own value alone.
      setenv(kVar, c.value, 1);
    } else {
      unsetenv(kVar);
    }
    EXPECT_EQ(flag(kVar, {"1", "true"}), c.one_or_true);
    EXPECT_EQ(flag(kVar, {"1"}), c.one_only);
    EXPECT_EQ(level(kVar), c.level);
  }
  setenv(kVar, "\xff", 1);
  EXPECT_EQ(read(kVar), std::nullopt);
  setenv(kVar, " x ", 1);
  // read keeps surrounding spaces as they are.
  EXPECT_EQ(read(kVar), " x ");
  // Leave the variable unset so no later test sees it.
  unsetenv(kVar);
}

TEST(SetOnce, FirstFillWinsAcrossThreads) {
  SetOnce<std::string> slot;
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_FALSE(slot.is_set());
  std::vector<std::thread> threads;
  std::atomic<int> winners{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Eight threads race; set returns true only for the one whose value was stored.
      if (slot.set("item " + std::to_string(i))) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(slot.get(), nullptr);
  // Which thread won varies between runs, so the stored value is captured rather than predicted.
  const std::string first = *slot.get();
  EXPECT_FALSE(slot.set("later"));
  EXPECT_EQ(*slot.get(), first);
}

}  // namespace
}  // namespace dikto::env
