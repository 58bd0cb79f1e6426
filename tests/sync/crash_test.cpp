// A sync run killed while its push is in flight: nothing is marked, the
// pull's position is kept, and the next run pushes again.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "config/store.hpp"
#include "sync/sync_app.hpp"
#include "sync/sync_support.hpp"

namespace dikto::sync {
namespace {

TEST(SyncCrash, KilledDuringThePushLosesNothing) {
  test::FakeSyncService service;
  testing::SyncDevice a(service);
  for (int i = 0; i < 3; ++i) a.insert(testing::pending_note("n" + std::to_string(i), 1'740'000'000 + i));
  const std::string dir = a.t.dir.path().string();

  service.hold_next("/api/sync/push");
  pid_t pid = -1;
  std::vector<char*> argv{const_cast<char*>(DIKTO_SYNC_ONCE), const_cast<char*>(dir.c_str()), nullptr};
  ASSERT_EQ(posix_spawn(&pid, DIKTO_SYNC_ONCE, nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_TRUE(service.wait_held());
  const std::string pulled_at = service.now_text();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  service.release();

  auto on_disk = [&] { return config::load_config(a.t.dir.path(), false).value().config; };
  EXPECT_EQ(a.pending(), 3);
  EXPECT_EQ(on_disk().sync_last_at, pulled_at);

  const testing::ProgramRun again = testing::run_program({DIKTO_SYNC_ONCE, dir});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("pushed=3"), std::string::npos) << again.out;
  EXPECT_EQ(a.pending(), 0);
  const testing::ProgramRun quiet = testing::run_program({DIKTO_SYNC_ONCE, dir});
  EXPECT_NE(quiet.out.find("ok pulled=0 pushed=0"), std::string::npos) << quiet.out << quiet.err;
}

}  // namespace
}  // namespace dikto::sync
