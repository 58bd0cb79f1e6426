/*
 * Talks to MPRIS players over a single shared session-bus connection. MprisMediaSessions lists the
 * bus names that start with org.mpris.MediaPlayer2. and gives each MprisSession the same Bus.
 * Every request goes through Bus::call: it takes the mutex, connects if needed, sends a method
 * call with at most one argument, waits up to the timeout, and returns whatever the read lambda
 * makes of the reply. Sessions keep the Bus alive through shared_ptr, so they stay usable after
 * the list is gone.
 */
#include "platform/linux/mpris_media_sessions.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace dikto::platform::linux_backend {
namespace {

constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// sd-bus returns negative errno values, and either sign gives the same text.
std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

// The bus connection, opened on first use and opened again after it broke.
// sd-bus objects are not thread-safe: every use holds the lock.
class Bus {
 public:
  // sd_bus_call takes microseconds, so 3000 ms becomes 3000000.
  explicit Bus(std::chrono::milliseconds timeout) : timeout_us_(static_cast<std::uint64_t>(timeout.count()) * 1000) {}
  ~Bus() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  // Calls a method and hands the reply to `read`, under the lock.
  template <class Read>
  auto call(const char* destination, const char* path, const char* interface, const char* member, Read read,
            const char* signature = nullptr, const char* argument = nullptr) -> decltype(read(nullptr)) {
    // Held for the whole call, including the read lambda, so a reply is fully parsed before
    // another thread can use the connection.
    std::lock_guard lock(mu_);
    if (auto st = connect_locked(); !st) return fail(st.error());
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &request, destination, path, interface, member);
    // Only a signature with a single string argument is supported, such as GetAll's "s" with the
    // interface name.
    if (r >= 0 && signature != nullptr) r = sd_bus_message_append(request, signature, argument);
    if (r >= 0) r = sd_bus_call(bus_, request, timeout_us_, &error, &reply);
    sd_bus_message_unref(request);
    if (r < 0) {
      // Prefers the bus's error message, such as a player's error reply, and otherwise falls back
      // to the errno text.
      std::string text = sd_bus_error_is_set(&error) && error.message != nullptr ? error.message : errno_text(r);
      sd_bus_error_free(&error);
      // A broken connection is opened again by the next call.
      if (!sd_bus_is_open(bus_)) reset_locked();
      return fail(text);
    }
    // read runs before the reply is unreferenced, so any strings it keeps must be copied out of
    // the message.
    auto result = read(reply);
    sd_bus_message_unref(reply);
    return result;
  }

 private:
  Status connect_locked() {
    // sd_bus_is_open is positive only for a live connection. A closed or failed connection is
    // dropped and opened again.
    if (bus_ != nullptr && sd_bus_is_open(bus_) > 0) return ok();
    reset_locked();
    const int r = sd_bus_open_user(&bus_);
    if (r < 0) {
      // Cleared so that later calls see no connection and try again.
      bus_ = nullptr;
      return fail("Cannot reach the session bus: ", errno_text(r));
    }
    return ok();
  }
  void reset_locked() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
  }

  std::mutex mu_;
  sd_bus* bus_ = nullptr;
  std::uint64_t timeout_us_;
};

// Any other string, including a different letter case, becomes an error in the status field only;
// the call itself still succeeds.
Result<PlaybackStatus> status_from_text(std::string_view text) {
  if (text == "Playing") return PlaybackStatus::Playing;
  if (text == "Paused") return PlaybackStatus::Paused;
  if (text == "Stopped") return PlaybackStatus::Stopped;
  return fail("Unknown playback status: ", text);
}

class MprisSession final : public MediaSession {
 public:
  MprisSession(std::shared_ptr<Bus> bus, std::string name) : bus_(std::move(bus)), name_(std::move(name)) {}

  Result<std::string> source_id() override { return name_; }

  Result<PlaybackInfo> playback_info() override {
    // GetAll is given the Player interface, so only the player's properties come back.
    return bus_->call(
        name_.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "GetAll",
        [](sd_bus_message* m) -> Result<PlaybackInfo> {
          PlaybackInfo info;
          // Both fields start as errors, so a player that omits a property reports it as missing
          // rather than as a default.
          info.status = fail("PlaybackStatus is missing");
          info.pause_enabled = fail("CanPause is missing");
          int r = sd_bus_message_enter_container(m, 'a', "{sv}");
          // Walks the a{sv} dictionary. A positive r means an entry was entered and 0 means the
          // array ended. Each entry's key is read, then its variant is read or skipped, and then
          // the entry is exited.
          while (r > 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            r = sd_bus_message_read(m, "s", &key);
            if (r < 0) break;
            const std::string_view k = key;
            const char* text = nullptr;
            int flag = 0;
            // A key whose variant does not read with the expected type falls through to the skip
            // branch.
            if (k == "PlaybackStatus" && sd_bus_message_read(m, "v", "s", &text) > 0) {
              info.status = status_from_text(text);
            } else if (k == "CanPause" && sd_bus_message_read(m, "v", "b", &flag) > 0) {
              info.pause_enabled = flag != 0;
            } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
              break;
            }
            r = sd_bus_message_exit_container(m);
          }
          // Only a malformed message fails the whole call. Missing or unknown properties only
          // leave their own fields as errors.
          if (r < 0) return fail("Malformed player properties: ", errno_text(r));
          return info;
        },
        "s", kPlayerInterface);
  }

  Result<bool> try_pause() override { return command("Pause"); }
  Result<bool> try_play() override { return command("Play"); }

 private:
  // The reply body is not read. Any successful return counts as accepted, and an error reply, such
  // as a player refusing Pause, becomes a failure.
  Result<bool> command(const char* member) {
    return bus_->call(name_.c_str(), kPlayerPath, kPlayerInterface, member,
                      [](sd_bus_message*) -> Result<bool> { return true; });
  }

  std::shared_ptr<Bus> bus_;
  std::string name_;
};

class MprisMediaSessions final : public MediaSessions {
 public:
  explicit MprisMediaSessions(std::chrono::milliseconds timeout) : bus_(std::make_shared<Bus>(timeout)) {}

  Result<std::vector<std::shared_ptr<MediaSession>>> sessions() override {
    // ListNames asks the bus daemon for every name currently on the bus.
    return bus_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                      [this](sd_bus_message* m) -> Result<std::vector<std::shared_ptr<MediaSession>>> {
                        char** names = nullptr;
                        const int r = sd_bus_message_read_strv(m, &names);
                        if (r < 0) return fail("Malformed name list: ", errno_text(r));
                        std::vector<std::shared_ptr<MediaSession>> out;
                        // sd_bus_message_read_strv hands over ownership, so each string and the
                        // array itself are freed here.
                        for (char** n = names; n != nullptr && *n != nullptr; ++n) {
                          if (std::string_view(*n).starts_with(kPlayerPrefix)) {
                            // Each session shares bus_ rather than opening a connection of its
                            // own.
                            out.push_back(std::make_shared<MprisSession>(bus_, *n));
                          }
                          std::free(*n);
                        }
                        std::free(names);
                        return out;
                      });
  }

 private:
  std::shared_ptr<Bus> bus_;
};

}  // namespace

std::shared_ptr<MediaSessions> make_mpris_media_sessions(std::chrono::milliseconds call_timeout) {
  return std::make_shared<MprisMediaSessions>(call_timeout);
}

}  // namespace dikto::platform::linux_backend
