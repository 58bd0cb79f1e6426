// One instance per user over a Unix socket: hand-offs intact and in order, a
// stale socket replaced, and what the primary refuses.

#include "platform/linux/unix_single_instance.hpp"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace dikto::platform::linux_backend {
namespace {

// Makes a fresh private directory with mkdtemp and deletes it with all its contents on
// destruction. instance() names a path inside it that does not exist until a primary or a test
// creates it.
class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dikto-si-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~Folder() { std::filesystem::remove_all(root_); }
  std::filesystem::path instance() const { return root_ / "io.dikto.test"; }

 private:
  std::filesystem::path root_;
};

// What the primary receives.
struct Received {
  // Guards starts, which the callback writes and get reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondStart> starts;
  // The returned callback appends each hand-off under the lock. It also notifies cv, although
  // nothing in this file waits on it.
  SingleInstance::OnSecondStart callback() {
    return [this](SecondStart s) {
      std::lock_guard lock(mu);
      starts.push_back(std::move(s));
      cv.notify_all();
    };
  }
  // Returns a copy taken under the lock, so callers can compare it without holding mu.
  std::vector<SecondStart> get() {
    std::lock_guard lock(mu);
    return starts;
  }
};

// Short timeouts, so that cases where the primary refuses or drops a connection finish quickly.
UnixSingleInstance::Limits quick() {
  UnixSingleInstance::Limits l;
  l.io_timeout = std::chrono::milliseconds(500);
  l.connect_patience = std::chrono::milliseconds(300);
  return l;
}

// Connects to the socket and sends raw bytes; true when the primary acknowledged.
bool send_raw(const std::filesystem::path& socket, const std::string& bytes) {
  // Succeeds only when the primary answers with exactly one byte. If the primary closes without
  // answering, recv returns 0 and the result is false.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zero-filled and at most size-1 bytes are copied, so sun_path always ends in a NUL. A
  // longer path is cut short.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  bool acked = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char ack = 0;
    acked = ::recv(fd, &ack, 1, 0) == 1;
  }
  ::close(fd);
  return acked;
}

TEST(UnixSingleInstance, SecondStartsReachThePrimaryIntactAndInOrder) {
  Folder folder;
  Received received;
  UnixSingleInstance primary(folder.instance(), quick());
  ASSERT_EQ(primary.acquire({{"/usr/bin/dikto"}, "/home/ann"}, received.callback()),
            Result<InstanceRole>(InstanceRole::Primary));
  // The socket folder made by the primary must be accessible to its owner only.
  EXPECT_EQ(std::filesystem::status(folder.instance()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // Pipes, spaces, an empty argument and bytes that are not UTF-8 must all arrive unchanged, in
  // the order they were sent.
  const std::vector<SecondStart> starts = {
      {{"/usr/bin/dikto", "a|b", "two words", "dikto://auth?code=x|y z", "", "\xff\xfe"}, "/tmp/with | bar"},
      {{"/usr/bin/dikto"}, "/"},
  };
  for (const auto& start : starts) {
    UnixSingleInstance second(folder.instance(), quick());
    // The callback is empty because this instance is expected to hand over, not to become primary.
    EXPECT_EQ(second.acquire(start, {}), Result<InstanceRole>(InstanceRole::HandedOver));
  }
  // The starts are read without waiting on cv, so each one must already be recorded by the time
  // its sender's acquire returns.
  EXPECT_EQ(received.get(), starts);
}

TEST(UnixSingleInstance, ASocketLeftByACrashIsReplaced) {
  Folder folder;
  // The folder is made by hand with owner-only mode, as a previous primary would have left it.
  std::filesystem::create_directory(folder.instance());
  std::filesystem::permissions(folder.instance(), std::filesystem::perms::owner_all);
  {
    // A primary that died: its socket file stays, nobody listens, the lock is free.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (folder.instance() / "instance.sock").c_str(), sizeof addr.sun_path - 1);
    // The bound socket is closed straight away, so its file stays behind with no listener.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  Received received;
  UnixSingleInstance primary(folder.instance(), quick());
  ASSERT_EQ(primary.acquire({{"dikto"}, "/"}, received.callback()), Result<InstanceRole>(InstanceRole::Primary));
  UnixSingleInstance second(folder.instance(), quick());
  EXPECT_EQ(second.acquire({{"dikto", "again"}, "/"}, {}), Result<InstanceRole>(InstanceRole::HandedOver));
  // The primary that took over the stale path receives the later start.
  EXPECT_EQ(received.get().size(), 1u);
}

TEST(UnixSingleInstance, OversizedAndMalformedMessagesAreDropped) {
  Folder folder;
  Received received;
  UnixSingleInstance::Limits limits = quick();
  // With this limit, the 2000-character argument below cannot fit.
  limits.max_message = 1024;
  UnixSingleInstance primary(folder.instance(), limits);
  ASSERT_TRUE(primary.acquire({{"dikto"}, "/"}, received.callback()).has_value());

  const std::string big = encode_hand_off({{"dikto", std::string(2000, 'x')}, "/"});
  EXPECT_FALSE(send_raw(primary.socket_path(), big));
  // The length field says 16 bytes (0x10 in host order), but only 5 follow. The size argument of
  // 13 keeps the embedded NULs in the string.
  EXPECT_FALSE(send_raw(primary.socket_path(), std::string("DKT1\x10\0\0\0short", 13)));       // ends early
  EXPECT_FALSE(send_raw(primary.socket_path(), std::string("XXXX\x04\0\0\0\x01\0\0\0", 12)));  // no magic
  UnixSingleInstance too_long(folder.instance(), limits);
  // The sender itself reports that the start is too large, and nothing reaches the primary.
  auto refused = too_long.acquire({{"dikto", std::string(2000, 'x')}, "/"}, {});
  EXPECT_EQ(refused, Result<InstanceRole>(std::unexpected("the command line is too long to hand over")));
  EXPECT_TRUE(received.get().empty());

  // The primary still serves well-formed starts.
  UnixSingleInstance fine(folder.instance(), limits);
  // Dropping the bad messages above did not stop the primary from serving.
  EXPECT_EQ(fine.acquire({{"dikto"}, "/"}, {}), Result<InstanceRole>(InstanceRole::HandedOver));
  EXPECT_EQ(received.get().size(), 1u);
}

TEST(HandOffMessage, MalformedPayloadsAreErrors) {
  // Writes a 32-bit value in host byte order, to build payloads by hand.
  auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // The first 8 bytes are the header (magic and length, as in the raw messages above). What is
  // left is the payload this decoder reads.
  const std::string valid = encode_hand_off({{"dikto", "x"}, "/"}).substr(8);
  EXPECT_EQ(decode_hand_off_payload(valid), Result<SecondStart>(SecondStart{{"dikto", "x"}, "/"}));
  struct Case {
    const char* name;
    std::string payload;
    const char* error;
  };
  // As the cases show, a payload starts with a count of texts and then gives each text as a 32-bit
  // length followed by its bytes. A count of zero, or one larger than the remaining bytes, is
  // refused.
  const std::vector<Case> cases = {
      {"empty", "", "truncated message"},
      {"no texts", u32(0), "bad count of texts"},
      {"count beyond the bytes", u32(5) + u32(0), "bad count of texts"},
      {"text beyond the bytes", u32(1) + u32(9) + "abc", "truncated message"},
      {"trailing bytes", valid + "z", "trailing bytes"},
      {"NUL in a text", u32(1) + u32(3) + std::string("a\0b", 3), "a text holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_hand_off_payload(c.payload), Result<SecondStart>(std::unexpected(c.error)));
  }
}

// A process of another user (nobody) that can reach the socket is not heard.
TEST(UnixSingleInstance, AnotherUsersConnectionIsRefused) {
  // Changing to another user's ids needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  Folder folder;
  Received received;
  UnixSingleInstance primary(folder.instance(), quick());
  ASSERT_TRUE(primary.acquire({{"dikto"}, "/"}, received.callback()).has_value());
  const std::string message = encode_hand_off({{"dikto", "from nobody"}, "/"});
  const std::string socket = primary.socket_path();

  const pid_t child = ::fork();
  // The child exits with 3 if it cannot become nobody, 1 if the primary answered, and 0 if it was
  // refused.
  if (child == 0) {
    // Become nobody but keep the right to pass the private folder's mode.
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(3);
    }
    // Version 3 of the capability header takes two data entries, and pid 0 means the calling
    // process.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    // CAP_DAC_OVERRIDE lets the child get past the folder's owner-only mode. A refusal then has to
    // come from the primary checking who is connecting, not from file permissions.
    caps[0].effective = caps[0].permitted = 1u << CAP_DAC_OVERRIDE;
    if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(3);
    ::_exit(send_raw(socket, message) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 3 means the child could not switch users, so the check cannot run here.
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "could not start a process as nobody here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the primary answered another user";
  EXPECT_TRUE(received.get().empty());
}

}  // namespace
}  // namespace dikto::platform::linux_backend
