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

namespace dikto::platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t pid_of(const pa_proplist* props) {
  const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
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
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec) return exe.string();
  }
  const char* binary = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_BINARY);
  return binary != nullptr ? binary : "";
}

// One connection to the server with its own main loop, driven on the calling
// thread while a request is outstanding. Opened on first use and again after
// it failed. Every use holds the lock.
class Connection {
 public:
  explicit Connection(std::chrono::milliseconds timeout) : timeout_(timeout), loop_(pa_mainloop_new()) {}
  ~Connection() {
    disconnect();
    pa_mainloop_free(loop_);
  }

  std::mutex& mutex() { return mu_; }

  Status connect_locked() {
    if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return ok();
    disconnect();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Dikto");
    if (context_ == nullptr) return fail("Cannot create a sound server connection");
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail_and_disconnect("Cannot connect to the sound server: ");
    }
    const auto deadline = Clock::now() + timeout_;
    for (;;) {
      const auto state = pa_context_get_state(context_);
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
    if (op == nullptr) return fail_and_disconnect("");
    const auto deadline = Clock::now() + timeout_;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || !iterate(deadline)) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return fail_and_disconnect("");
        return fail("The sound server did not answer in time");
      }
    }
    pa_operation_unref(op);
    return ok();
  }

  pa_context* context() { return context_; }
  std::string error_text() { return pa_strerror(pa_context_errno(context_)); }

 private:
  // One round of the loop, waiting no later than the deadline; false when the
  // deadline has passed or the loop failed.
  bool iterate(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }
  std::unexpected<std::string> fail_and_disconnect(std::string_view prefix) {
    std::string text(prefix);
    text += context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "no connection";
    disconnect();
    return std::unexpected(std::move(text));
  }
  void disconnect() {
    if (context_ == nullptr) return;
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  std::mutex mu_;
  std::chrono::milliseconds timeout_;
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
};

class PulseVolume final : public SessionVolume {
 public:
  PulseVolume(std::shared_ptr<Connection> conn, std::uint32_t index, std::uint8_t channels, float volume)
      : conn_(std::move(conn)), index_(index), channels_(channels), volume_(volume) {}

  // The level read with the session list.
  Result<float> volume() override { return volume_; }

  Status set_volume(float level) override {
    std::lock_guard lock(conn_->mutex());
    if (auto st = conn_->connect_locked(); !st) return st;
    pa_cvolume cv;
    const auto raw = static_cast<pa_volume_t>(std::lround(std::max(0.0f, level) * PA_VOLUME_NORM));
    pa_cvolume_set(&cv, channels_, std::min<pa_volume_t>(raw, PA_VOLUME_MAX));
    struct Done {
      bool success = false;
    } done;
    pa_operation* op = pa_context_set_sink_input_volume(
        conn_->context(), index_, &cv, [](pa_context*, int success, void* ud) { static_cast<Done*>(ud)->success = success != 0; },
        &done);
    if (auto st = conn_->finish(op); !st) return st;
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
  PulseSession(std::shared_ptr<Connection> conn, const pa_sink_input_info& info)
      : conn_(std::move(conn)),
        index_(info.index),
        pid_(pid_of(info.proplist)),
        channels_(info.volume.channels),
        volume_(static_cast<float>(pa_cvolume_max(&info.volume)) / static_cast<float>(PA_VOLUME_NORM)),
        writable_(info.has_volume != 0 && info.volume_writable != 0) {
    identifier_ = "pulse|" + binary_of(pid_, info.proplist) + "%b" + std::to_string(index_);
  }

  std::string identifier() override { return identifier_; }
  std::uint32_t process_id() override { return pid_; }
  bool expired() override { return false; }
  Result<std::shared_ptr<SessionVolume>> volume_control() override {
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

  Result<std::vector<std::shared_ptr<AudioSession>>> sessions() override {
    std::lock_guard lock(conn_->mutex());
    if (auto st = conn_->connect_locked(); !st) return fail(st.error());
    pa_context* ctx = conn_->context();

    std::string sink_name;
    auto st = conn_->finish(pa_context_get_server_info(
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
    st = conn_->finish(pa_context_get_sink_info_by_name(
        ctx, sink_name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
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
    st = conn_->finish(pa_context_get_sink_input_info_list(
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

std::shared_ptr<AudioSessions> make_pulse_audio_sessions(std::chrono::milliseconds call_timeout) {
  return std::make_shared<PulseAudioSessions>(call_timeout);
}

}  // namespace dikto::platform::linux_backend
