// Desktop notifications over a private session bus (dbus-run-session) to a
// small notification service written with python3-dbus.

#include "platform/linux/dbus_notifier.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

// Declared so that posix_spawnp can pass the test's own environment, PATH included, to the child.
extern char** environ;

namespace dikto::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file yields an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls every 10 ms, up to 1000 times (about ten seconds). The final exists check still counts a
// file that appeared after the last poll.
bool wait_for(const fs::path& p) {
  for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

// Debian's interpreter, where python3-dbus is installed, else the first in PATH.
std::optional<std::string> python_with_dbus() {
  // The absolute path is tried before the PATH lookup. Exit status 0 means that both dbus and gi
  // import.
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    if (std::system((std::string(python) + " -c 'import dbus, gi' >/dev/null 2>&1").c_str()) == 0) return python;
  }
  return std::nullopt;
}

TEST(DbusNotifier, TheServiceReceivesTheTitleAndTheBody) {
  const auto python = python_with_dbus();
  if (!python || std::system("command -v dbus-run-session >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dbus-run-session or python3-dbus is not installed";
  }
  std::string tmpl = (fs::temp_directory_path() / "dikto-dbus-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, hence the mutable buffer from data().
  const fs::path dir = ::mkdtemp(tmpl.data());
  const std::string address_file = (dir / "address").string();
  const std::string out_file = (dir / "received.json").string();
  const std::string script = DIKTO_SOURCE_DIR "/tests/platform/notification_server.py";
  // dbus-run-session starts a private bus and runs the script under it, passing the address file
  // and the output file.
  std::vector<std::string> argv = {"dbus-run-session", "--", *python, script, address_file, out_file};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawnp(&pid, "dbus-run-session", nullptr, nullptr, args.data(), environ), 0);

  // If no address appears, the session is stopped, reaped and its directory removed. The test is
  // then skipped rather than failed.
  if (!wait_for(address_file)) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
    GTEST_SKIP() << "the private session bus did not start";
  }
  // Connects to the private bus named in the file, not to the user's session bus.
  DbusNotifier notifier("Dikto", read(address_file));
  // Non-ASCII characters in the body check that the text reaches the service unchanged.
  EXPECT_EQ(notifier.show("Dikto", "Closing the window keeps Dikto in the system tray — «ok»"), Status(ok()));
  ASSERT_TRUE(wait_for(out_file));
  const auto got = nlohmann::json::parse(read(out_file));
  EXPECT_EQ(got["app_name"], "Dikto");
  EXPECT_EQ(got["summary"], "Dikto");
  EXPECT_EQ(got["body"], "Closing the window keeps Dikto in the system tray — «ok»");
  // In the desktop notification protocol, -1 leaves the expiry to the server.
  EXPECT_EQ(got["expire_timeout"], -1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(dir);
}

TEST(DbusNotifier, NoBusIsAnError) {
  // No socket exists at this path, so connecting fails and only the fixed prefix of the message is
  // checked.
  DbusNotifier notifier("Dikto", "unix:path=/nonexistent/dikto-no-bus");
  auto shown = notifier.show("Dikto", "x");
  ASSERT_FALSE(shown.has_value());
  EXPECT_TRUE(shown.error().starts_with("Failed to connect to the session bus: ")) << shown.error();
}

}  // namespace
}  // namespace dikto::platform::linux_backend
