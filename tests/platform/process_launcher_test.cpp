// Child processes on Linux (posix_spawn, process groups, pidfd) and the
// machine facts read from the system.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/async/block_on.hpp"
#include "platform/linux/linux_system_info.hpp"
#include "platform/linux/posix_process_launcher.hpp"
#include "support/audio_tools.hpp"

namespace dikto::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// A reaped process has no /proc entry while a zombie still has one, so absence means the child is
// gone and reaped.
bool process_exists(std::uint32_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// Reads the whole file; a file that cannot be opened reads as empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits (bounded) until `done` holds.
template <class F>
bool soon(F done) {
  // Up to 300 checks 10 ms apart, about three seconds, then one last check.
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Runs a script through /bin/sh -c in the given folder, the root by default.
LaunchSpec shell(std::string script, fs::path folder = "/") {
  return {"/bin/sh", {"-c", std::move(script)}, std::move(folder)};
}

TEST(PosixProcessLauncher, RunsTheArgumentVectorInItsFolderWithOutputDiscarded) {
  test_audio::TempDir tmp;
  // Quotes, spaces, $( ) and ';' in the folder name must reach the child as a plain directory, not
  // as shell syntax.
  const fs::path folder = tmp.path() / "a b \"c\" $(x); d";
  fs::create_directories(folder);
  auto launcher = make_posix_process_launcher();
  // The shell waits for its sleep and leaves the words after the script alone
  // ($0, $1...), so they stay in its command line as they were given.
  auto child = launcher->spawn({"/bin/sh", {"-c", "sleep 30; exit 0", "$(y)", "; z", " "}, folder});
  ASSERT_TRUE(child.has_value()) << child.error();
  // What the system says of the running process.
  const fs::path proc = "/proc/" + std::to_string((*child)->pid());
  // The spawn returns as the child's exec begins; its command line reads
  // empty until the new program's arguments are in place.
  std::string cmdline;
  EXPECT_TRUE(soon([&] { return !(cmdline = slurp(proc / "cmdline")).empty(); }));
  // The command line is NUL-separated with a NUL after the last argument, which shows as the
  // trailing '|'; the lone space survives as its own argument.
  std::replace(cmdline.begin(), cmdline.end(), '\0', '|');
  EXPECT_EQ(cmdline, "/bin/sh|-c|sleep 30; exit 0|$(y)|; z| |");
  EXPECT_EQ(fs::read_symlink(proc / "cwd"), folder);
  // Only 0-2. A program may open files of its own while it starts, so the
  // list is read until it settles; an inherited descriptor never goes.
  std::vector<std::string> fds;
  const bool settled = soon([&] {
    fds.clear();
    for (const auto& e : fs::directory_iterator(proc / "fd")) fds.push_back(e.path().filename().string());
    std::sort(fds.begin(), fds.end());
    return fds == std::vector<std::string>{"0", "1", "2"};
  });
  EXPECT_TRUE(settled) << ::testing::PrintToString(fds);
  // Both output descriptors lead to /dev/null; descriptor 0 is only required to be open.
  EXPECT_EQ(fs::read_symlink(proc / "fd" / "1"), "/dev/null");
  EXPECT_EQ(fs::read_symlink(proc / "fd" / "2"), "/dev/null");
  // Its own process group.
  EXPECT_EQ(::getpgid(static_cast<pid_t>((*child)->pid())), static_cast<pid_t>((*child)->pid()));
}

TEST(PosixProcessLauncher, ExitCodesAndTheNonBlockingQuery) {
  auto launcher = make_posix_process_launcher();
  auto child = launcher->spawn(shell("sleep 0.2; exit 3"));
  ASSERT_TRUE(child.has_value()) << child.error();
  // try_wait answers a result holding an optional status; it is empty at first because the child
  // still sleeps for 0.2 s.
  auto first = (*child)->try_wait();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::nullopt);
  std::optional<ExitStatus> ended;
  ASSERT_TRUE(soon([&] {
    auto now = (*child)->try_wait();
    if (now && *now) ended = *now;
    return ended.has_value();
  }));
  EXPECT_EQ(ended->describe(), "exit code 3");
  // The non-blocking query that saw the exit also reaped the child.
  EXPECT_FALSE(process_exists((*child)->pid())) << "reaped: no zombie is left";
  // Asked again, the same answer.
  EXPECT_EQ(*(*child)->try_wait(), ended);
  // Waiting on a child already reaped gives the same status again.
  EXPECT_EQ(*async::block_on((*child)->wait()), *ended);
}

TEST(PosixProcessLauncher, TerminateEndsTheWholeGroupAndDropReaps) {
  test_audio::TempDir tmp;
  const fs::path pid_file = tmp.path() / "helper.pid";
  auto launcher = make_posix_process_launcher();
  // The shell starts a background sleep, writes its pid to the file and waits, so the group holds
  // two processes and the helper is not the child itself.
  auto child = launcher->spawn(shell("sleep 60 & echo $! > " + pid_file.string() + "; wait"));
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(soon([&] { return !slurp(pid_file).empty(); }));
  const auto helper = static_cast<std::uint32_t>(std::stoul(slurp(pid_file)));
  ASSERT_TRUE((*child)->terminate());
  auto status = async::block_on((*child)->wait());
  ASSERT_TRUE(status.has_value());
  // terminate kills with SIGKILL, and the child's status reports the signal instead of an exit
  // code.
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(soon([&] { return !process_exists(helper); })) << "the server's helper ends with it";

  // A handle dropped while its process runs kills and reaps it.
  auto running = launcher->spawn(shell("sleep 60"));
  ASSERT_TRUE(running.has_value());
  const std::uint32_t pid = (*running)->pid();
  running->reset();
  // Checked at once, not polled: dropping the handle returns only after the process is killed and
  // reaped.
  EXPECT_FALSE(process_exists(pid));
}

TEST(PosixProcessLauncher, FailuresAreTheSystemsText) {
  test_audio::TempDir tmp;
  const fs::path program = tmp.path() / "server";
  // With mode 0644 set below, the script is not executable, so the spawn fails with the EACCES
  // text.
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  ::chmod(program.c_str(), 0644);
  auto launcher = make_posix_process_launcher();
  auto no_exec = launcher->spawn({program, {}, tmp.path()});
  ASSERT_FALSE(no_exec.has_value());
  EXPECT_EQ(no_exec.error(), "Permission denied");

  auto missing = launcher->spawn({tmp.path() / "nothing", {}, tmp.path()});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  ::chmod(program.c_str(), 0755);
  auto no_folder = launcher->spawn({program, {}, tmp.path() / "gone"});
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(), "No such file or directory");
}

TEST(LinuxSystemInfo, TotalMemoryIsWhatFreeReports) {
  if (!test_audio::have_program("free")) GTEST_SKIP() << "free is not installed";
  test_audio::TempDir tmp;
  const fs::path out = tmp.path() / "free.txt";
  // free -b prints byte counts; the Mem: line's first number is the total.
  ASSERT_EQ(test_audio::run({"sh", "-c", "free -b > " + out.string()}), 0);
  std::istringstream lines(slurp(out));
  std::string line;
  std::uint64_t total = 0;
  while (std::getline(lines, line)) {
    // Skips the 'Mem:' label and reads the first number after it.
    if (line.starts_with("Mem:")) std::istringstream(line.substr(4)) >> total;
  }
  EXPECT_GT(total, 0u);
  EXPECT_EQ(make_linux_system_info()->total_memory_bytes(), total);
}

TEST(LinuxSystemInfo, ListenersThatTakeLoopbackConnections) {
  // Port 10080 is 0x2760; uids 0, 1000, 65534, 7 and 8.
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2760 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1\n"
      "   1: 00000000:2760 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2\n"
      "   2: 0100007F:2760 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     7        0 3\n"
      "   3: 0200007F:2760 00000000:0000 0A 00000000:00000000 00:00000000 00000000     8        0 4\n"
      "   4: 0100007F:2761 00000000:0000 0A 00000000:00000000 00:00000000 00000000     8        0 5\n";
  // Only listening rows (state 0A) on port 10080 count; the connected row in state 01, the row
  // with another local address and the one on port 10081 (2761) are left out.
  EXPECT_EQ(loopback_listener_uids_in(v4, false, 10080), (std::vector<std::uint32_t>{0, 1000}));
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:2760 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000 65534        0 1\n"
      "   1: 0000000000000000FFFF00000100007F:2760 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000     7        0 2\n"
      "   2: 00000000000000000000000001000000:2760 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000     8        0 3\n";
  // :: and ::ffff:127.0.0.1 take 127.0.0.1; ::1 does not.
  EXPECT_EQ(loopback_listener_uids_in(v6, true, 10080), (std::vector<std::uint32_t>{65534, 7}));
}

// os-release lines read as Python's platform module reads them, checked
// against it on a file of tricky lines and on this machine's own file.
TEST(LinuxSystemInfo, OsReleaseAsPythonReadsIt) {
  const std::string text =
      "NAME=\"Debian GNU/Linux\"\n"
      "PRETTY_NAME='Debian 12 (bookworm)'\n"
      "VERSION_ID=12\n"
      "# a comment\n"
      "QUOTED=\"a \\\"b\\\" \\$c \\\\ \\x\"\n"
      "UNCLOSED=\"abc\n"
      "MIXED=\"abc'\n"
      "EMPTY=\n"
      "bad-name=x\n"
      "=nothing\n"
      "VERSION_ID=13\n";
  // A name with a dash is dropped, and values may be double-quoted, single-quoted or bare.
  const auto vars = parse_os_release(text);
  EXPECT_EQ(vars.at("NAME"), "Debian GNU/Linux");
  EXPECT_EQ(vars.at("VERSION_ID"), "13");  // a later line wins
  // Inside double quotes a backslash escapes a quote, $ and a backslash, while an unknown escape
  // such as \x stays as written.
  EXPECT_EQ(vars.at("QUOTED"), "a \"b\" $c \\ \\x");
  // A quote that is never closed is kept as part of the value.
  EXPECT_EQ(vars.at("UNCLOSED"), "\"abc");
  EXPECT_FALSE(vars.contains("bad-name"));

  test_audio::TempDir dir;
  std::filesystem::create_directories(dir.path() / "usr" / "lib");
  std::ofstream(dir.path() / "usr" / "lib" / "os-release") << text;
  // read_os_release takes a root folder and here reads its usr/lib/os-release; under a root with
  // no such file it answers a default OsRelease.
  EXPECT_EQ(read_os_release(dir.path()), (OsRelease{"Debian GNU/Linux", "Debian 12 (bookworm)", "13"}));
  EXPECT_EQ(read_os_release(dir.path() / "none"), OsRelease{});

  if (test_audio::run({"/usr/bin/python3", "-c", "import platform"}) != 0) GTEST_SKIP() << "python3 is not installed";
  const auto python = dir.path() / "python.json";
  // Python's platform module parses the same file; its result, keeping only upper-case keys, is
  // written as JSON for the comparison below.
  ASSERT_EQ(test_audio::run({"/usr/bin/python3", "-c",
                             "import json, platform, sys\n"
                             "vars = platform._parse_os_release(open(sys.argv[1], encoding='utf-8'))\n"
                             "json.dump({k: v for k, v in vars.items() if k.isupper()}, open(sys.argv[2], 'w'))\n",
                             (dir.path() / "usr" / "lib" / "os-release").string(), python.string()}),
            0);
  const auto theirs = nlohmann::json::parse(std::ifstream(python));
  for (const auto& [key, value] : theirs.items()) {
    if (key == "ID") continue;  // Python's default
    EXPECT_EQ(vars.at(key), value.get<std::string>()) << key;
  }
  // With no root given, the system info and read_os_release agree on this machine.
  EXPECT_EQ(make_linux_system_info()->os_release(), read_os_release());
}

// The release's names are answered to the page as text.
TEST(LinuxSystemInfo, OsReleaseBytesThatAreNotUtf8BecomeReplacementCharacters) {
  test_audio::TempDir dir;
  std::filesystem::create_directories(dir.path() / "etc");
  // Each invalid sequence, a lone byte or a cut-off one, becomes the three-byte UTF-8 encoding of
  // the replacement character.
  std::ofstream(dir.path() / "etc" / "os-release") << "NAME=\"Caf\xE9 OS\"\nPRETTY_NAME=Caf\xC3\nVERSION_ID=1\xFF\n";
  EXPECT_EQ(read_os_release(dir.path()),
            (OsRelease{"Caf\xEF\xBF\xBD OS", "Caf\xEF\xBF\xBD", "1\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace dikto::platform::linux_backend
