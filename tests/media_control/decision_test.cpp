// Merging a duck's entries into the ledger, and looking a session up in it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media_control/decision.hpp"

namespace dikto::media_control {
namespace {

// Fields go in LedgerEntry's order: identifier, pid, volume, application name; volume defaults to
// 0.5 and the name to empty.
LedgerEntry entry(std::string id, std::uint32_t pid, float volume = 0.5f, std::string app = "") {
  return {std::move(id), pid, volume, std::move(app)};
}

// Consecutive pids from first_pid, each with identifier "s" plus its pid, so numbered(3, 500)
// gives s500, s501 and s502, all distinct.
std::vector<LedgerEntry> numbered(std::size_t n, std::uint32_t first_pid) {
  std::vector<LedgerEntry> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(entry("s" + std::to_string(first_pid + i), first_pid + i));
  return out;
}

struct MergeCase {
  const char* name;
  std::vector<LedgerEntry> fresh, old, expected;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, KeepsNewEntriesAndDistinctOldOnes) {
  EXPECT_EQ(merge_ledger_entries(GetParam().fresh, GetParam().old), GetParam().expected);
}

// A and B share pid 10, so the merge treats B as the same session and keeps the fresh A.
const LedgerEntry kA = entry("A", 10);
const LedgerEntry kB = entry("B", 10);  // same process as A
const LedgerEntry kC = entry("C", 20);

std::vector<LedgerEntry> concat(std::vector<LedgerEntry> a, const std::vector<LedgerEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In the cap case 31 fresh entries leave room for one old entry, 31 + 1 = 32, so only s500
// survives; with 40 fresh entries none of the old ones fit.
INSTANTIATE_TEST_SUITE_P(
    Examples, Merge,
    ::testing::Values(
        MergeCase{"same_pid_is_a_duplicate", {kA}, {kB, kC}, {kA, kC}},
        MergeCase{"old_duplicates_keep_the_first", {}, {entry("X", 1), entry("X", 2)}, {entry("X", 1)}},
        MergeCase{"name_ignores_ascii_case", {entry("", 0, 0.5f, "Player.EXE")}, {entry("", 0, 0.9f, "player.exe")},
                  {entry("", 0, 0.5f, "Player.EXE")}},
        MergeCase{"empty_fields_never_match", {entry("", 0, 0.5f, "")}, {entry("", 0, 0.7f, "")},
                  {entry("", 0, 0.5f, ""), entry("", 0, 0.7f, "")}},
        MergeCase{"cap_of_32_counts_new_and_old", numbered(31, 100), numbered(3, 500),
                  concat(numbered(31, 100), numbered(1, 500))},
        MergeCase{"new_entries_are_never_trimmed", numbered(40, 100), numbered(3, 500), numbered(40, 100)}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments for find_ledger_baseline and the volume it should give, nullopt when nothing matches.
struct LookupCase {
  const char* name;
  std::vector<LedgerEntry> entries;
  std::string id;
  std::uint32_t pid;
  std::string app;
  std::optional<float> expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, GivesTheLargestMatchingVolume) {
  const auto& c = GetParam();
  EXPECT_EQ(find_ledger_baseline(c.entries, c.id, c.pid, c.app), c.expected);
}

// In the first case X matches by identifier at 0.4 and pid 7 by process at 0.9, and the larger,
// 0.9, is returned; a name match ignores ASCII case.
INSTANTIATE_TEST_SUITE_P(
    Examples, Lookup,
    ::testing::Values(
        LookupCase{"identifier_and_pid_match_alike", {entry("X", 0, 0.4f), entry("", 7, 0.9f)}, "X", 7, "", 0.9f},
        LookupCase{"name_alone_counts", {entry("Y", 3, 0.3f, "PLAYER.exe")}, "X", 7, "player.EXE", 0.3f},
        LookupCase{"no_match", {entry("Y", 3, 0.3f, "a")}, "X", 7, "b", std::nullopt},
        LookupCase{"empty_identifier_and_zero_pid_match_nothing", {entry("", 0, 0.3f, "")}, "", 0, "",
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dikto::media_control
