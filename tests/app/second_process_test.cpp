// A second dikto process hands its command line to the running instance (here
// the test process, listening as the primary) and ends with exit code 0.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/run.hpp"
#include "app/second_start.hpp"
#include "platform/linux/unix_single_instance.hpp"

namespace dikto::app {
namespace {

namespace fs = std::filesystem;

// The test process becomes the primary instance on a private socket folder. It then spawns the
// built program with awkward arguments from a working directory whose name holds a "|". The child
// is reaped first, and only then does the test wait up to five seconds for the hand-over. It
// checks that exactly one SecondStart arrived, carrying the same argv and cwd. received is guarded
// by mu and signalled through cv because the callback and the test's wait meet there.
TEST(SecondProcess, HandsItsArgumentsOverIntactAndExitsZero) {
  std::string tmpl = (fs::temp_directory_path() / "dikto-second-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  fs::create_directories(root / "work dir|x");

  std::mutex mu;
  std::condition_variable cv;
  std::vector<platform::SecondStart> received;
  // The socket lives in root/run under the app's identifier; second_start_env points the child's
  // XDG_RUNTIME_DIR at the same root/run, so the child finds this primary.
  platform::linux_backend::UnixSingleInstance primary(root / "run" / build_app_context().value().config.identifier);
  ASSERT_EQ(primary.acquire({{"primary"}, "/"},
                            [&](platform::SecondStart start) {
                              std::lock_guard lock(mu);
                              received.push_back(std::move(start));
                              cv.notify_all();
                            }),
            Result<platform::InstanceRole>(platform::InstanceRole::Primary));

  // The "|", spaces, "&", "?" and the empty last argument check that nothing is split, joined or
  // dropped on the way.
  const std::vector<std::string> argv = {DIKTO_EXECUTABLE, "a|b", "two words", "dikto://auth?code=x|y z&state=1", ""};
  // The child starts in a working directory whose name holds a "|".
  const fs::path here = fs::current_path();
  fs::current_path(root / "work dir|x");
  const pid_t pid = testing::spawn_second_start(root, argv);
  // The working directory is restored right after spawning; the child keeps the one it started in.
  fs::current_path(here);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, argv);
  EXPECT_EQ(received[0].cwd, (root / "work dir|x").string());
  lock.unlock();
  fs::remove_all(root);
}

}  // namespace
}  // namespace dikto::app
