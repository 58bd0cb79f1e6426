/*
 * Keeps one running copy per user. The first start takes an exclusive flock on instance.lock in a
 * private per-user folder and listens on a Unix socket at socket_path(). A later start fails to
 * get that lock and sends its working directory and arguments over the socket instead. The wire
 * format is "DKT1", a little-endian 32-bit payload length, then a count of texts and each text
 * with its own 32-bit length, the working directory first. A background acceptor thread serves one
 * connection at a time: it checks the peer's uid, decodes the message, calls the handler and
 * answers with one ack byte. The destructor wakes that thread through a pipe, joins it, then
 * closes and removes the socket.
 */
#include "platform/linux/unix_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/log.hpp"

namespace dikto::platform::linux_backend {
namespace {

constexpr std::string_view kUnixSingleInstanceTarget = "dikto_voice::single_instance";
// Every message starts with these four bytes; with the four length bytes the header is 8 bytes,
// the 8 that hand_over subtracts before comparing with max_message.
constexpr std::string_view kMagic = "DKT1";
// Written back by the primary only after the handler has run; the second start counts nothing else
// as success.
constexpr char kAck = 1;

std::string errno_text() { return files::os_error_text(errno); }

// Appends v as four bytes, lowest first: 0x01020304 becomes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The caller must make sure in holds at least four bytes; nothing is checked here.
std::uint32_t get_u32(std::string_view in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// The same limit applies to receive and send, so a stalled peer ends read_exact or write_all with
// a failure instead of blocking; 1500 ms becomes 1 s and 500000 µs. setsockopt errors are ignored,
// which leaves no limit.
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads exactly n bytes; false on end, error or time-out.
bool read_exact(int fd, char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, data, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer closed before all n bytes arrived.
    if (got <= 0) return false;
    data += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE that would end
    // the process.
    const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path of exactly sizeof sun_path bytes is
  // refused.
  if (path.native().size() >= sizeof addr.sun_path) return fail("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

}  // namespace

// For cwd "/h" and args {"-x"} the payload is count 2, length 2, "/h", length 2, "-x", 16 bytes in
// all, and the result is "DKT1", 16 as four bytes, then those 16 bytes: 24 bytes.
std::string encode_hand_off(const SecondStart& start) {
  std::string payload;
  put_u32(payload, static_cast<std::uint32_t>(start.args.size() + 1));
  auto text = [&payload](const std::string& s) {
    put_u32(payload, static_cast<std::uint32_t>(s.size()));
    payload += s;
  };
  text(start.cwd);
  for (const auto& arg : start.args) text(arg);
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  return out + payload;
}

Result<SecondStart> decode_hand_off_payload(std::string_view payload) {
  if (payload.size() < 4) return fail("truncated message");
  const std::uint32_t count = get_u32(payload);
  payload.remove_prefix(4);
  // Each text needs at least its four length bytes, so a count above the remaining bytes divided
  // by four cannot fit; this rejects huge counts before any loop. Zero is refused because the
  // working directory is always sent.
  if (count == 0 || count > payload.size() / 4) return fail("bad count of texts");
  SecondStart start;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (payload.size() < 4) return fail("truncated message");
    const std::uint32_t len = get_u32(payload);
    payload.remove_prefix(4);
    if (len > payload.size()) return fail("truncated message");
    std::string text(payload.substr(0, len));
    payload.remove_prefix(len);
    if (text.find('\0') != std::string::npos) return fail("a text holds a NUL byte");
    if (i == 0) {
      start.cwd = std::move(text);
    } else {
      start.args.push_back(std::move(text));
    }
  }
  // The declared texts must use up every byte; anything left over fails the whole message.
  if (!payload.empty()) return fail("trailing bytes");
  return start;
}

UnixSingleInstance::UnixSingleInstance(std::filesystem::path folder) : UnixSingleInstance(std::move(folder), {}) {}

UnixSingleInstance::UnixSingleInstance(std::filesystem::path folder, Limits limits)
    : folder_(std::move(folder)), limits_(limits) {}

UnixSingleInstance::~UnixSingleInstance() {
  // The thread only exists in a primary whose listen got as far as starting it.
  if (acceptor_.joinable()) {
    // Writing a byte to the pipe makes poll in serve see the wake end and return, so join does not
    // hang. A connection already being served finishes first, bounded by io_timeout on each read.
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    acceptor_.join();
  }
  // Only a primary bound the socket, so only it removes the socket file.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    (void)::unlink(socket_path().c_str());
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  // Closing the descriptor drops the flock, so the next start can become primary.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// Uses $XDG_RUNTIME_DIR/identifier when that variable holds an absolute path. Otherwise it uses
// /tmp with the effective uid appended to keep users apart, e.g. /tmp/dikto-1000 for uid 1000.
std::filesystem::path UnixSingleInstance::default_folder(std::string_view identifier) {
  if (auto dir = env::read("XDG_RUNTIME_DIR"); dir && std::filesystem::path(*dir).is_absolute()) {
    return std::filesystem::path(*dir) / identifier;
  }
  return std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::geteuid()));
}

Status UnixSingleInstance::prepare_folder() const {
  // EEXIST is accepted here because an existing folder is checked below instead.
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Failed to create " + folder_.string() + ": " + errno_text());
  }
  struct stat st {};
  // lstat does not follow links, so a symlink in place of the folder fails the S_ISDIR test.
  if (::lstat(folder_.c_str(), &st) != 0) return fail("Failed to read " + folder_.string() + ": " + errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(folder_.string() + " is not a folder of this user");
  }
  // Group and other permission bits on this user's existing folder are removed, leaving 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0) {
    return fail("Failed to make " + folder_.string() + " private: " + errno_text());
  }
  return ok();
}

Result<InstanceRole> UnixSingleInstance::acquire(const SecondStart& own, OnSecondStart on_second) {
  if (Status s = prepare_folder(); !s) return std::unexpected(s.error());
  const std::filesystem::path lock_path = folder_ / "instance.lock";
  // O_NOFOLLOW makes the open fail when instance.lock is a symlink.
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return fail("Failed to open " + lock_path.string() + ": " + errno_text());
  // Non-blocking exclusive lock, held for the object's life; holding it makes this process the
  // primary. EWOULDBLOCK means another process holds it, so this start hands its command line
  // over.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail("Failed to lock " + lock_path.string() + ": " + errno_text());
    ::close(lock_fd_);
    lock_fd_ = -1;
    return hand_over(own);
  }
  // Set before listen starts the thread that calls it.
  on_second_ = std::move(on_second);
  if (Status s = listen(); !s) return std::unexpected(s.error());
  return InstanceRole::Primary;
}

Status UnixSingleInstance::listen() {
  auto addr = address_of(socket_path());
  if (!addr) return std::unexpected(addr.error());
  // Holding the lock, no other primary can be listening: a socket file here
  // was left by a crash.
  if (::unlink(socket_path().c_str()) != 0 && errno != ENOENT) {
    return fail("Failed to remove the old socket " + socket_path().string() + ": " + errno_text());
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("Failed to create a socket: " + errno_text());
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    const std::string cause = errno_text();
    ::close(listen_fd_);
    listen_fd_ = -1;
    return fail("Failed to listen on " + socket_path().string() + ": " + cause);
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) return fail("Failed to create a pipe: " + errno_text());
  acceptor_ = std::thread([this] { serve(); });
  return ok();
}

void UnixSingleInstance::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::error(kUnixSingleInstanceTarget, "Single-instance: waiting for connections failed: {}", errno_text());
      return;
    }
    // Any event on the wake pipe ends the thread before further connections are taken.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are handled one after another on this thread, so a slow peer delays the next
    // one.
    serve_connection(fd);
    ::close(fd);
  }
}

void UnixSingleInstance::serve_connection(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  // SO_PEERCRED reports the connecting process's credentials; only the same effective uid may hand
  // over a start.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    log::warn(kUnixSingleInstanceTarget, "Single-instance: refused a connection of another user (uid {})", peer.uid);
    return;
  }
  set_timeouts(fd, limits_.io_timeout);
  char header[8];
  if (!read_exact(fd, header, sizeof header) || std::string_view(header, 4) != kMagic) {
    log::warn(kUnixSingleInstanceTarget, "Single-instance: dropped a message without a valid header");
    return;
  }
  // The size comes from the peer, so it is checked against max_message before the buffer is
  // allocated.
  const std::uint32_t size = get_u32(std::string_view(header + 4, 4));
  if (size > limits_.max_message) {
    log::warn(kUnixSingleInstanceTarget, "Single-instance: dropped a message of {} bytes (at most {})", size, limits_.max_message);
    return;
  }
  std::string payload(size, '\0');
  if (!read_exact(fd, payload.data(), size)) {
    log::warn(kUnixSingleInstanceTarget, "Single-instance: dropped an incomplete message");
    return;
  }
  auto start = decode_hand_off_payload(payload);
  if (!start) {
    log::warn(kUnixSingleInstanceTarget, "Single-instance: dropped a malformed message: {}", start.error());
    return;
  }
  // The handler runs on the acceptor thread. The ack goes out only after it returns, so the second
  // start waits for it, limited by io_timeout.
  if (on_second_) on_second_(std::move(*start));
  (void)write_all(fd, std::string_view(&kAck, 1));
}

Result<InstanceRole> UnixSingleInstance::hand_over(const SecondStart& own) const {
  auto addr = address_of(socket_path());
  if (!addr) return std::unexpected(addr.error());
  const std::string message = encode_hand_off(own);
  // message.size() - 8 is the payload length, the same quantity serve_connection compares with
  // max_message. An oversize command line therefore fails here instead of being silently dropped
  // by the primary.
  if (message.size() - 8 > limits_.max_message) return fail("the command line is too long to hand over");

  // Connecting is retried every 50 ms until connect_patience passes. The deadline is checked only
  // after an attempt, so zero patience still tries once.
  const auto deadline = std::chrono::steady_clock::now() + limits_.connect_patience;
  std::string cause;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("Failed to create a socket: " + errno_text());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      set_timeouts(fd, limits_.io_timeout);
      char ack = 0;
      const bool done = write_all(fd, message) && read_exact(fd, &ack, 1) && ack == kAck;
      ::close(fd);
      // Sent once only: a second try could hand the same start over twice.
      if (done) return InstanceRole::HandedOver;
      return fail("Dikto is already running but did not take the command line");
    } else {
      cause = errno_text();
      ::close(fd);
    }
    // The primary holds the lock but may not listen yet.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("Dikto is already running but did not answer: " + cause);
}

}  // namespace dikto::platform::linux_backend
