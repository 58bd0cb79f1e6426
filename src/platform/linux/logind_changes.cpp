/*
 * Watches logind on the system bus from a thread of its own. start opens the bus, registers the
 * PrepareForSleep and session Unlock matches, creates an eventfd, and only then starts the thread
 * running State::run. The match callbacks get the State pointer as userdata, so State must outlive
 * the thread. The destructor sets stopping, writes to the eventfd to wake poll, and joins before
 * State is destroyed.
 */
#include "platform/linux/logind_changes.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/linux/session_bus.hpp"

namespace dikto::platform::linux_backend {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

}  // namespace

struct LogindChanges::State {
  BusHandle bus;
  SlotHandle sleep_slot;
  SlotHandle unlock_slot;
  Callbacks callbacks;
  // Stays -1 until start creates the eventfd, and ~State closes it only once it has been set.
  int stop_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // The slots are released before the bus they were registered on, and the eventfd is closed last.
  ~State() {
    sleep_slot.reset();
    unlock_slot.reset();
    bus.reset();
    if (stop_fd >= 0) ::close(stop_fd);
  }

  static int on_prepare_for_sleep(sd_bus_message* message, void* data, sd_bus_error*) {
    int going_to_sleep = 0;
    // An unreadable signal is ignored. PrepareForSleep(true), which means the machine is going to
    // sleep, triggers nothing; only false (resumed) calls back.
    if (sd_bus_message_read(message, "b", &going_to_sleep) < 0) return 0;
    auto* self = static_cast<State*>(data);
    if (!going_to_sleep && self->callbacks.resumed) self->callbacks.resumed();
    return 0;
  }

  static int on_unlock(sd_bus_message*, void* data, sd_bus_error*) {
    auto* self = static_cast<State*>(data);
    if (self->callbacks.unlocked) self->callbacks.unlocked();
    return 0;
  }

  // The object path of this process's session.
  Result<std::string> own_session() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    // With the argument "auto", logind looks up the caller's own session, and the call fails if
    // the process belongs to none.
    int r = sd_bus_call_method(bus.get(), kLogind, kManagerPath, kManager, "GetSession", &error, &raw, "s", "auto");
    MessageHandle reply(raw);
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.get(), "o", &path);
    // The text is taken before sd_bus_error_free clears the error.
    std::string why = r < 0 ? bus_error_text(error, r) : std::string();
    sd_bus_error_free(&error);
    if (r < 0) return fail("No logind session to watch for unlocking: ", why);
    return std::string(path);
  }

  // First dispatches every pending message, since sd_bus_process returns >0 while it handled one.
  // Then it blocks in poll on the bus fd, with the events sd-bus asks for, and on the eventfd so
  // the destructor can wake it. EINTR loops; any other poll error, or a negative result from
  // sd_bus_process, ends the thread quietly.
  void run() {
    sd_bus* b = bus.get();
    while (!stopping) {
      int r = 0;
      while (!stopping && (r = sd_bus_process(b, nullptr)) > 0) {
      }
      if (r < 0) return;  // the bus went away
      pollfd fds[2] = {{sd_bus_get_fd(b), static_cast<short>(sd_bus_get_events(b)), 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    }
  }
};

Result<std::unique_ptr<LogindChanges>> LogindChanges::start(Callbacks callbacks, std::vector<std::string>& problems) {
  auto state = std::make_unique<State>();
  state->callbacks = std::move(callbacks);
  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);
  state->bus.reset(raw);
  // The connection goes into the handle before r is checked, so State's destructor releases it on
  // this early return.
  if (r < 0) return fail("Failed to connect to the system bus: ", std::strerror(-r));
  sd_bus_slot* slot = nullptr;
  r = sd_bus_match_signal(state->bus.get(), &slot, kLogind, kManagerPath, kManager, "PrepareForSleep",
                          &State::on_prepare_for_sleep, state.get());
  state->sleep_slot.reset(slot);
  if (r < 0) return fail("Failed to watch logind for sleep: ", std::strerror(-r));
  // A missing session is only reported in problems; the resume watch still runs.
  if (auto session = state->own_session(); !session) {
    problems.push_back(session.error());
  } else {
    slot = nullptr;
    r = sd_bus_match_signal(state->bus.get(), &slot, kLogind, session->c_str(), kSession, "Unlock",
                            &State::on_unlock, state.get());
    state->unlock_slot.reset(slot);
    if (r < 0) problems.push_back(std::string("Failed to watch the session for unlocking: ") + std::strerror(-r));
  }
  // Created after the matches. An earlier return leaves stop_fd at -1, which ~State skips.
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stop_fd < 0) return fail("Failed to watch logind: ", std::strerror(errno));
  State* self = state.get();
  // The thread keeps the raw pointer. The unique_ptr only moves into LogindChanges, so the State's
  // address never changes.
  state->thread = std::thread([self] { self->run(); });
  return std::unique_ptr<LogindChanges>(new LogindChanges(std::move(state)));
}

LogindChanges::LogindChanges(std::unique_ptr<State> state) : state_(std::move(state)) {}

LogindChanges::~LogindChanges() {
  // Set first, so run leaves both of its loops once poll wakes.
  state_->stopping = true;
  const std::uint64_t one = 1;
  (void)!::write(state_->stop_fd, &one, sizeof one);
  // Joins before state_ is destroyed, because run and the callbacks still use it.
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace dikto::platform::linux_backend
