// The process table read from /proc.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/linux/proc_process_table.hpp"

namespace dikto::platform::linux_backend {
namespace {

// The process's own ids as the system reports them must match the table; pid 0 has no parent in
// it.
TEST(ProcProcessTable, KnowsThisProcessAndItsParent) {
  auto table = make_proc_process_table();
  const auto own = static_cast<std::uint32_t>(::getpid());
  const auto parent = static_cast<std::uint32_t>(::getppid());
  EXPECT_EQ(table->own_process_id(), own);
  EXPECT_EQ(table->parent_of(own), parent);
  const auto map = table->parent_map();
  ASSERT_TRUE(map.contains(own));
  EXPECT_EQ(map.at(own), parent);
  EXPECT_EQ(table->parent_of(0), std::nullopt);
}

// The parent is the second field after the command name, found after its last closing parenthesis,
// so a name holding spaces and ')' does not shift the fields; text with no parenthesised name or
// no field after the state gives none.
TEST(ProcProcessTable, ParentFieldFollowsTheCommandName) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"1234 (bash) S 1000 1234 1234 0 -1", 1000u},
      {"77 (a b) c) R 5 77 77", 5u},  // a command name with spaces and a parenthesis
      {"1 (init) S 0 1 1", 0u},
      {"garbage", std::nullopt},
      {"9 (x) S", std::nullopt},
  };
  for (const auto& [stat, parent] : cases) EXPECT_EQ(parent_from_stat(stat), parent) << stat;
}

// Processes that end while the table is being read are left out; the listing
// itself never fails (a read of an ended process's stat fails with ESRCH).
TEST(ProcProcessTable, ListingSurvivesProcessesEndingMeanwhile) {
  auto table = make_proc_process_table();
  std::atomic<bool> stop{false};
  // Forks and reaps short-lived children without pause, so processes keep appearing and vanishing
  // while the table is listed.
  std::thread churn([&] {
    while (!stop) {
      const pid_t child = ::fork();
      if (child == 0) ::_exit(0);
      if (child > 0) ::waitpid(child, nullptr, 0);
    }
  });
  // Each of the 300 listings must neither throw nor lose this process.
  for (int i = 0; i < 300; ++i) {
    ASSERT_NO_THROW({
      const auto map = table->parent_map();
      EXPECT_TRUE(map.contains(table->own_process_id()));
    });
  }
  stop = true;
  churn.join();
}

TEST(ProcProcessTable, SnapshotNamesProcessesByTheirExecutables) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  const auto snapshot = make_proc_process_table()->snapshot();
  const auto self = std::ranges::find(snapshot, own, &ProcessEntry::pid);
  ASSERT_NE(self, snapshot.end());
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  // The snapshot's path is the target of the executable link, and its name is that path's file
  // name.
  EXPECT_EQ(self->exe_path, exe.string());
  EXPECT_EQ(self->name, exe.filename().string());

  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"1234 (bash) S 1000", "bash"},
      {"77 (a b) c) R 5", "a b) c"},
      {"2 (kthreadd) S 0", "kthreadd"},
      {"garbage", std::nullopt},
  };
  // The name read from stat is the text inside the outer parentheses, inner ')' included.
  for (const auto& [stat, name] : names) EXPECT_EQ(name_from_stat(stat), name) << stat;
}

}  // namespace
}  // namespace dikto::platform::linux_backend
