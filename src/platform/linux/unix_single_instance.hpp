#pragma once
// One instance per user over a Unix socket. The first start takes an exclusive
// lock on "instance.lock" and listens on "instance.sock", both in a private
// (0700) folder of the user; a later start finds the lock taken, connects and
// sends its working directory and arguments, each length-framed (so any byte
// but NUL survives), and ends once the primary has taken them.
//
// The primary treats a connection as untrusted: only the user's own processes
// (SO_PEERCRED) are heard, a message larger than the limit or malformed is
// dropped, and a slow client is cut off after a time-out. A socket left by a
// crashed primary is replaced.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/single_instance.hpp"

namespace dikto::platform::linux_backend {

inline constexpr std::size_t kMaxHandOffBytes = 1 << 20;

class UnixSingleInstance final : public SingleInstance {
 public:
  struct Limits {
    std::size_t max_message = kMaxHandOffBytes;
    std::chrono::milliseconds io_timeout{3000};        // per connection, either side
    std::chrono::milliseconds connect_patience{5000};  // a second start waiting for the primary to listen
  };

  explicit UnixSingleInstance(std::filesystem::path folder);
  UnixSingleInstance(std::filesystem::path folder, Limits limits);
  // Stops listening and removes the socket (the primary's).
  ~UnixSingleInstance() override;
  UnixSingleInstance(const UnixSingleInstance&) = delete;
  UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

  Result<InstanceRole> acquire(const SecondStart& own, OnSecondStart on_second) override;

  // $XDG_RUNTIME_DIR/<identifier>, else /tmp/<identifier>-<uid>.
  static std::filesystem::path default_folder(std::string_view identifier);
  std::filesystem::path socket_path() const { return folder_ / "instance.sock"; }

 private:
  Status prepare_folder() const;
  Result<InstanceRole> hand_over(const SecondStart& own) const;
  Status listen();
  void serve();
  void serve_connection(int fd);

  std::filesystem::path folder_;
  Limits limits_;
  OnSecondStart on_second_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
};

// The message a second start sends: "DKT1", the payload length, then the
// payload: the count of texts and each text's length and bytes (32-bit,
// little-endian), the working directory first.
std::string encode_hand_off(const SecondStart& start);
// The payload (after magic and length) back; malformed input is an error.
Result<SecondStart> decode_hand_off_payload(std::string_view payload);

}  // namespace dikto::platform::linux_backend
