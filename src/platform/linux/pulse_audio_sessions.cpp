/*
 * Lists the streams playing on the sound server's default output and changes their volume, through
 * a client library loaded at run time on first use. PulseAudioSessions owns one Connection, shared
 * with every session and volume handle it creates. Each request takes the connection's lock and
 * reconnects if needed. It then issues an asynchronous call whose callback fills a struct on the
 * caller's stack, and drives the main loop on the calling thread until the call finishes or the
 * timeout passes. Sessions are snapshots: their pid, channel count, volume and identifier come
 * from the listing and are not refreshed.
 */
#include "platform/linux/pulse_audio_sessions.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/volume.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/shared_library.hpp"

namespace dikto::platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// The functions of the sound server's client library, loaded when the
// sessions are first asked for: it and the libraries it pulls in are not
// loaded while the program starts.
#define DIKTO_PULSE_FUNCTIONS(X) \
  X(context_connect, pa_context_connect) \
  X(context_disconnect, pa_context_disconnect) \
  X(context_errno, pa_context_errno) \
  X(context_get_server_info, pa_context_get_server_info) \
  X(context_get_sink_info_by_name, pa_context_get_sink_info_by_name) \
  X(context_get_sink_input_info_list, pa_context_get_sink_input_info_list) \
  X(context_get_state, pa_context_get_state) \
  X(context_new, pa_context_new) \
  X(context_set_sink_input_volume, pa_context_set_sink_input_volume) \
  X(context_unref, pa_context_unref) \
  X(cvolume_max, pa_cvolume_max) \
  X(cvolume_set, pa_cvolume_set) \
  X(mainloop_dispatch, pa_mainloop_dispatch) \
  X(mainloop_free, pa_mainloop_free) \
  X(mainloop_get_api, pa_mainloop_get_api) \
  X(mainloop_new, pa_mainloop_new) \
  X(mainloop_poll, pa_mainloop_poll) \
  X(mainloop_prepare, pa_mainloop_prepare) \
  X(operation_cancel, pa_operation_cancel) \
  X(operation_get_state, pa_operation_get_state) \
  X(operation_unref, pa_operation_unref) \
  X(proplist_gets, pa_proplist_gets) \
  X(strerror, pa_strerror)

struct Pulse {
  DIKTO_PULSE_FUNCTIONS(DIKTO_LIBRARY_FIELD)
};

// Loaded once, on the first call, through a function-local static; a failed load is kept and
// returned to every later call as well.
const Result<Pulse>& loaded_pulse() {
  static const Result<Pulse> loaded =
      load_functions<Pulse>("libpulse.so.0", [](const SharedLibrary& library, Pulse& api) -> Status {
        DIKTO_PULSE_FUNCTIONS(DIKTO_LIBRARY_BIND)
        return ok();
      });
  return loaded;
}

// The library's functions, once loaded_pulse() has them.
const Pulse& pulse() { return *loaded_pulse(); }

// The stream's process id from its properties, or 0 when the property is absent or is not entirely
// decimal digits.
std::uint32_t pid_of(const pa_proplist* props) {
  const char* text = pulse().proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return 0;
  std::uint32_t pid = 0;
  const std::string_view s = text;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  return ec == std::errc{} && end == s.data() + s.size() ? pid : 0;
}

// The stream's binary: the process's executable when it can be read, else the
// name the client gave.
std::string binary_of(std::uint32_t pid, const pa_proplist* props) {
  if (pid != 0) {
    std::error_code ec;
    // When the link cannot be read (no pid, an ended process, a read error), the client's own
    // binary property is used, else an empty string.
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec) return exe.string();
  }
  const char* binary = pulse().proplist_gets(props, PA_PROP_APPLICATION_PROCESS_BINARY);
  return binary != nullptr ? binary : "";
}

// One connection to the server with its own main loop, driven on the calling
// thread while a request is outstanding. Opened on first use and again after
// it failed. Every use holds the lock.
class Connection {
 public:
  explicit Connection(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  ~Connection() {
    disconnect();
    if (loop_ != nullptr) pulse().mainloop_free(loop_);
  }

  std::mutex& mutex() { return mu_; }

  // Reuses a context that is still ready; any other context is dropped and a new one made on the
  // loop, which is created once and kept across reconnects. PA_CONTEXT_NOAUTOSPAWN keeps the
  // library from starting a server. The loop then runs until the context is ready, has failed, or
  // the timeout counted from the connect attempt has passed.
  Status connect_locked() {
    if (context_ != nullptr && pulse().context_get_state(context_) == PA_CONTEXT_READY) return ok();
    disconnect();
    // Checked before any other pulse() use, since pulse() dereferences the loaded result.
    if (!loaded_pulse()) return fail("Cannot connect to the sound server: ", loaded_pulse().error());
    if (loop_ == nullptr) loop_ = pulse().mainloop_new();
    if (loop_ == nullptr) return fail("Cannot create a sound server connection");
    context_ = pulse().context_new(pulse().mainloop_get_api(loop_), "Dikto");
    if (context_ == nullptr) return fail("Cannot create a sound server connection");
    if (pulse().context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail_and_disconnect("Cannot connect to the sound server: ");
    }
    const auto deadline = Clock::now() + timeout_;
    for (;;) {
      const auto state = pulse().context_get_state(context_);
      if (state == PA_CONTEXT_READY) return ok();
      if (!PA_CONTEXT_IS_GOOD(state)) return fail_and_disconnect("Cannot connect to the sound server: ");
      if (!iterate(deadline)) {
        disconnect();
        return fail("Cannot connect to the sound server: timed out");
      }
    }
  }

  // Runs the loop until the operation is done. The operation is released.
  Status finish(pa_operation* op) {
    // A null operation means the request could not be issued; the reason is read from the
    // context's error.
    if (op == nullptr) return fail_and_disconnect("");
    const auto deadline = Clock::now() + timeout_;
    while (pulse().operation_get_state(op) == PA_OPERATION_RUNNING) {
      // The operation is cancelled before an early return so its callback, which writes into the
      // caller's stack, is not called after that frame is gone. A failed context also drops the
      // connection so the next request reconnects; a mere timeout keeps it.
      if (!PA_CONTEXT_IS_GOOD(pulse().context_get_state(context_)) || !iterate(deadline)) {
        pulse().operation_cancel(op);
        pulse().operation_unref(op);
        if (!PA_CONTEXT_IS_GOOD(pulse().context_get_state(context_))) return fail_and_disconnect("");
        return fail("The sound server did not answer in time");
      }
    }
    pulse().operation_unref(op);
    return ok();
  }

  pa_context* context() { return context_; }
  std::string error_text() { return pulse().strerror(pulse().context_errno(context_)); }

 private:
  // One round of the loop, waiting no later than the deadline; false when the
  // deadline has passed or the loop failed.
  bool iterate(Clock::time_point deadline) {
    // The remaining time goes to the loop in microseconds: 2.5 ms left is passed as 2500, and 0 or
    // less ends the wait at once.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (pulse().mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
    if (pulse().mainloop_poll(loop_) < 0) return false;
    return pulse().mainloop_dispatch(loop_) >= 0;
  }
  std::unexpected<std::string> fail_and_disconnect(std::string_view prefix) {
    std::string text(prefix);
    // The error is read before disconnect releases the context.
    text += context_ != nullptr ? pulse().strerror(pulse().context_errno(context_)) : "no connection";
    disconnect();
    return std::unexpected(std::move(text));
  }
  void disconnect() {
    if (context_ == nullptr) return;
    pulse().context_disconnect(context_);
    pulse().context_unref(context_);
    context_ = nullptr;
  }

  std::mutex mu_;
  std::chrono::milliseconds timeout_;
  pa_mainloop* loop_ = nullptr;  // made with the first connection
  pa_context* context_ = nullptr;
};

// A volume handle for one stream, tied to the stream's index; it shares the connection, and its
// lock, with every other handle and the session list.
class PulseVolume final : public SessionVolume {
 public:
  PulseVolume(std::shared_ptr<Connection> conn, std::uint32_t index, std::uint8_t channels, float volume)
      : conn_(std::move(conn)), index_(index), channels_(channels), volume_(volume) {}

  // The level read with the session list.
  Result<float> volume() override { return volume_; }

  // The level is scaled by PA_VOLUME_NORM and set alike on every channel; negatives become 0 and
  // the raw value is capped at PA_VOLUME_MAX. Example: 0.5 gives lround(0.5 × 65536) = 32768 on
  // each channel. The cached level changes only when the server reports success.
  Status set_volume(float level) override {
    std::lock_guard lock(conn_->mutex());
    if (auto st = conn_->connect_locked(); !st) return st;
    pa_cvolume cv;
    const auto raw = static_cast<pa_volume_t>(std::lround(std::max(0.0f, level) * PA_VOLUME_NORM));
    pulse().cvolume_set(&cv, channels_, std::min<pa_volume_t>(raw, PA_VOLUME_MAX));
    struct Done {
      bool success = false;
    } done;
    pa_operation* op = pulse().context_set_sink_input_volume(
        conn_->context(), index_, &cv, [](pa_context*, int success, void* ud) { static_cast<Done*>(ud)->success = success != 0; },
        &done);
    if (auto st = conn_->finish(op); !st) return st;
    // finish only says the call completed; the callback's flag says whether the server applied it.
    if (!done.success) return fail(conn_->error_text());
    volume_ = level;
    return ok();
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::uint32_t index_;
  std::uint8_t channels_;
  float volume_;
};

class PulseSession final : public AudioSession {
 public:
  // The volume is the loudest channel over PA_VOLUME_NORM: a channel maximum of 32768 reads as
  // 0.5.
  PulseSession(std::shared_ptr<Connection> conn, const pa_sink_input_info& info)
      : conn_(std::move(conn)),
        index_(info.index),
        pid_(pid_of(info.proplist)),
        channels_(info.volume.channels),
        volume_(static_cast<float>(pulse().cvolume_max(&info.volume)) / static_cast<float>(PA_VOLUME_NORM)),
        writable_(info.has_volume != 0 && info.volume_writable != 0) {
    // Example: binary "/usr/bin/player" and index 7 give "pulse|/usr/bin/player%b7".
    identifier_ = "pulse|" + binary_of(pid_, info.proplist) + "%b" + std::to_string(index_);
  }

  std::string identifier() override { return identifier_; }
  std::uint32_t process_id() override { return pid_; }
  bool expired() override { return false; }
  Result<std::shared_ptr<SessionVolume>> volume_control() override {
    // Volume control needs a stream that the server marks as having a writable volume, with at
    // least one channel to set.
    if (!writable_ || channels_ == 0) return fail("The stream's volume cannot be changed");
    return std::make_shared<PulseVolume>(conn_, index_, channels_, volume_);
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::uint32_t index_;
  std::uint32_t pid_;
  std::uint8_t channels_;
  float volume_;
  bool writable_;
  std::string identifier_;
};

class PulseAudioSessions final : public AudioSessions {
 public:
  explicit PulseAudioSessions(std::chrono::milliseconds timeout) : conn_(std::make_shared<Connection>(timeout)) {}

  // Three requests run in order under one lock hold. The server info gives the default output's
  // name, the output's info gives its index, and the stream list is filtered to streams on that
  // index. Each callback writes into a local struct passed as its userdata, which is complete once
  // finish returns.
  Result<std::vector<std::shared_ptr<AudioSession>>> sessions() override {
    std::lock_guard lock(conn_->mutex());
    // fail(st.error()) rewraps the connection's message into this call's result type.
    if (auto st = conn_->connect_locked(); !st) return fail(st.error());
    pa_context* ctx = conn_->context();

    std::string sink_name;
    auto st = conn_->finish(pulse().context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* info, void* ud) {
          if (info != nullptr && info->default_sink_name != nullptr) *static_cast<std::string*>(ud) = info->default_sink_name;
        },
        &sink_name));
    if (!st) return fail(st.error());
    if (sink_name.empty()) return fail("The sound server has no default output");

    struct Sink {
      bool found = false;
      std::uint32_t index = 0;
    } sink;
    st = conn_->finish(pulse().context_get_sink_info_by_name(
        ctx, sink_name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
          // The callback also runs once with eol set at the end of the list; found stays false
          // unless a real entry came first.
          if (eol == 0 && info != nullptr) *static_cast<Sink*>(ud) = {true, info->index};
        },
        &sink));
    if (!st) return fail(st.error());
    if (!sink.found) return fail("The default output " + sink_name + " is gone");

    struct Listing {
      std::shared_ptr<Connection> conn;
      std::uint32_t sink = 0;
      std::vector<std::shared_ptr<AudioSession>> out;
    } listing{conn_, sink.index, {}};
    st = conn_->finish(pulse().context_get_sink_input_info_list(
        ctx,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* ud) {
          auto* l = static_cast<Listing*>(ud);
          if (eol == 0 && info != nullptr && info->sink == l->sink) l->out.push_back(std::make_shared<PulseSession>(l->conn, *info));
        },
        &listing));
    if (!st) return fail(st.error());
    return std::move(listing.out);
  }

 private:
  std::shared_ptr<Connection> conn_;
};

}  // namespace

// Nothing connects here; the library is loaded and the server reached on the first sessions()
// call.
std::shared_ptr<AudioSessions> make_pulse_audio_sessions(std::chrono::milliseconds call_timeout) {
  return std::make_shared<PulseAudioSessions>(call_timeout);
}

}  // namespace dikto::platform::linux_backend
