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
#include "platform/linux/unix_single_instance.hpp"

extern char** environ;

namespace dikto::app {
namespace {

namespace fs = std::filesystem;

TEST(SecondProcess, HandsItsArgumentsOverIntactAndExitsZero) {
  std::string tmpl = (fs::temp_directory_path() / "dikto-second-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  fs::create_directories(root / "work dir|x");

  std::mutex mu;
  std::condition_variable cv;
  std::vector<platform::SecondStart> received;
  platform::linux_backend::UnixSingleInstance primary(root / "run" / build_app_context().identifier);
  ASSERT_EQ(primary.acquire({{"primary"}, "/"},
                            [&](platform::SecondStart start) {
                              std::lock_guard lock(mu);
                              received.push_back(std::move(start));
                              cv.notify_all();
                            }),
            Result<platform::InstanceRole>(platform::InstanceRole::Primary));

  const std::vector<std::string> argv = {DIKTO_EXECUTABLE, "a|b", "two words", "dikto://auth?code=x|y z&state=1", ""};
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (root / "run").string(),
                                  "DIKTO_CONFIG_DIR=" + (root / "cfg").string(), "HOME=" + root.string(),
                                  "ASAN_OPTIONS=detect_leaks=0"};
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    if (!var.starts_with("XDG_RUNTIME_DIR=") && !var.starts_with("DIKTO_CONFIG_DIR=") && !var.starts_with("HOME=") &&
        !var.starts_with("ASAN_OPTIONS=")) {
      env.emplace_back(var);
    }
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The child starts in a working directory whose name holds a "|".
  const fs::path here = fs::current_path();
  fs::current_path(root / "work dir|x");
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, DIKTO_EXECUTABLE, nullptr, nullptr, args.data(), envp.data());
  fs::current_path(here);
  ASSERT_EQ(spawned, 0);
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
