/*
 * Runs the dictation hotkey actions as Asio coroutines over the shared AppState. The hold and
 * voice-edit chords share one press, release and cancel body, differing only by their ChordTexts.
 * A press moves its instant into press_started_at, records the dictation kind and starts the
 * session. A release takes that instant out again and cancels or stops depending on min_hold_ms.
 * Toggle and Ask decide by the current audio state or recording flag. Every session call goes
 * through call_session, which does nothing while no session is installed.
 */
#include "hotkey/actions/dictation_tasks.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "core/log.hpp"
#include "state/app_state.hpp"

namespace dikto::hotkey::actions {
namespace {

constexpr std::string_view kTarget = "dikto_voice::registrations";
constexpr std::string_view kLibTarget = "dikto_voice";

// Written to state.dictation_kind just before a start, so the started session carries the chord's
// kind.
constexpr std::uint8_t kPlainDictation = 0;
constexpr std::uint8_t kVoiceEditDictation = 1;

// What tells the hold chord's tasks from the voice-edit chord's.
struct ChordTexts {
  std::string_view spawn_started;
  std::string_view config_acquired;
  std::uint8_t kind;
  std::string_view no_instant_warning;
  std::string_view log_name;    // "Hold release", "Voice-edit release"
  std::string_view trace_name;  // "hold_release", "voice_edit_release"
};

constexpr ChordTexts kHold{
    "hold_spawn_started",
    "hold_config_acquired",
    kPlainDictation,
    "Hold release: no press_start_time (release raced or missed) \u2192 treating as long press",
    "Hold release",
    "hold_release",
};

constexpr ChordTexts kVoiceEdit{
    "voice_edit_spawn_started",
    "voice_edit_config_acquired",
    kVoiceEditDictation,
    "Voice-edit release: no press_start_time \u2192 treating as long press",
    "Voice-edit release",
    "voice_edit_release",
};

enum class SessionCall { Start, Stop, Cancel };

// Awaits one operation of the dictation session; skipped while none is installed.
boost::asio::awaitable<void> call_session(state::AppState& state, SessionCall call) {
  // The local shared_ptr keeps the session alive across the co_await even if the installed one is
  // replaced meanwhile.
  const std::shared_ptr<state::DictationService> session = state.dictation.get();
  if (!session) co_return;
  switch (call) {
    case SessionCall::Start:
      co_await session->start_dictation();
      break;
    case SessionCall::Stop:
      co_await session->stop_dictation();
      break;
    case SessionCall::Cancel:
      co_await session->cancel_dictation();
      break;
  }
}

struct EnabledAndMode {
  bool dictation_enabled = false;
  std::string active_mode_id;
};

// Copies the settings under their lock, writing `mark` while it is held.
boost::asio::awaitable<EnabledAndMode> read_enabled(state::AppState& state, const ActionServices& services,
                                                    std::string_view mark) {
  // The whole configuration is cloned while the lock is held. The mark is traced before the lock
  // is released, so it records the moment the settings were acquired.
  auto store = co_await state.config->lock();
  const config::AppConfig settings = config::clone_app_config(store->config);
  services.trace(mark);
  co_return EnabledAndMode{settings.dictation_enabled, settings.active_mode_id};
}

boost::asio::awaitable<void> set_dictation_kind(state::AppState& state, std::uint8_t kind) {
  auto guard = co_await state.dictation_kind->lock();
  *guard = kind;
}

// The cell's instant is taken out under its mutex, so it is used at most once. With no instant,
// press_started_at keeps its earlier value. The kind is recorded before Start, and a disabled
// dictation only notifies and returns.
boost::asio::awaitable<void> press_task(TaskContext context, std::shared_ptr<PressInstantCell> cell,
                                        const ChordTexts& texts) {
  const ActionServices& services = *context.services;
  services.trace("T1");
  services.trace(texts.spawn_started);
  const std::shared_ptr<state::AppState> state = state::app_state(context.app);

  std::optional<Instant> instant;
  {
    std::lock_guard lock(cell->mu);
    instant = std::exchange(cell->instant, std::nullopt);
  }
  if (instant) {
    auto press = co_await state->press_started_at->lock();
    *press = *instant;
  }

  const EnabledAndMode settings = co_await read_enabled(*state, services, texts.config_acquired);
  if (!settings.dictation_enabled) {
    notify_dictation_off(*state, settings.active_mode_id);
    co_return;
  }
  co_await set_dictation_kind(*state, texts.kind);
  co_await call_session(*state, SessionCall::Start);
}

// The press instant is taken and cleared, so a stray second release finds none and stops as a long
// press. A negative hold counts as 0 ms. With min_hold_ms 300, a 120 ms hold cancels and a 450 ms
// hold stops. With min_hold_ms 0, no press is ever short.
boost::asio::awaitable<void> release_task(TaskContext context, const ChordTexts& texts) {
  const ActionServices& services = *context.services;
  const std::shared_ptr<state::AppState> state = state::app_state(context.app);
  bool enabled = false;
  std::uint64_t min_hold_ms = 0;
  {
    auto store = co_await state->config->lock();
    enabled = store->config.dictation_enabled;
    min_hold_ms = store->config.min_hold_ms;
  }
  if (!enabled) co_return;

  bool short_press = false;
  {
    auto press = co_await state->press_started_at->lock();
    const std::optional<Instant> instant = std::exchange(*press, std::nullopt);
    if (!instant) {
      log::warn(kTarget, "{}", texts.no_instant_warning);
      services.trace(fmt::format("{}_no_start_time", texts.trace_name));
    } else {
      const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(services.now() - *instant).count();
      const std::uint64_t elapsed = held < 0 ? 0 : static_cast<std::uint64_t>(held);
      short_press = elapsed < min_hold_ms;
      if (short_press) {
        log::info(kTarget, "{}: elapsed {} ms < min_hold_ms {} \u2192 short press (cancel)", texts.log_name, elapsed,
                  min_hold_ms);
        services.trace(fmt::format("{}_short_elapsed_{}_min_{}", texts.trace_name, elapsed, min_hold_ms));
      } else {
        services.trace(fmt::format("{}_long_elapsed_{}_min_{}", texts.trace_name, elapsed, min_hold_ms));
      }
    }
  }
  co_await call_session(*state, short_press ? SessionCall::Cancel : SessionCall::Stop);
}

boost::asio::awaitable<void> cancel_task(TaskContext context) {
  const std::shared_ptr<state::AppState> state = state::app_state(context.app);
  co_await call_session(*state, SessionCall::Cancel);
}

// Returns a copy. The lock is released as the coroutine returns.
boost::asio::awaitable<state::AudioState> read_audio_state(state::AppState& state) {
  auto guard = co_await state.audio_state->lock();
  co_return *guard;
}

}  // namespace

// The hold and voice-edit entry points differ only by the ChordTexts they pass. Cancel ignores
// them.
boost::asio::awaitable<void> hold_press_task(TaskContext context, std::shared_ptr<PressInstantCell> cell) {
  co_await press_task(std::move(context), std::move(cell), kHold);
}

boost::asio::awaitable<void> hold_release_task(TaskContext context) {
  co_await release_task(std::move(context), kHold);
}

boost::asio::awaitable<void> hold_cancel_task(TaskContext context) { co_await cancel_task(std::move(context)); }

boost::asio::awaitable<void> voice_edit_press_task(TaskContext context, std::shared_ptr<PressInstantCell> cell) {
  co_await press_task(std::move(context), std::move(cell), kVoiceEdit);
}

boost::asio::awaitable<void> voice_edit_release_task(TaskContext context) {
  co_await release_task(std::move(context), kVoiceEdit);
}

boost::asio::awaitable<void> voice_edit_cancel_task(TaskContext context) {
  co_await cancel_task(std::move(context));
}

boost::asio::awaitable<void> toggle_task(TaskContext context) {
  const ActionServices& services = *context.services;
  services.trace("T1");
  services.trace("toggle_spawn_started");
  const std::shared_ptr<state::AppState> state = state::app_state(context.app);
  const EnabledAndMode settings = co_await read_enabled(*state, services, "toggle_config_acquired");
  if (!settings.dictation_enabled) {
    notify_dictation_off(*state, settings.active_mode_id);
    co_return;
  }
  co_await set_dictation_kind(*state, kPlainDictation);
  {
    // The toggle callback keeps no instant: the press is dated here.
    auto press = co_await state->press_started_at->lock();
    *press = services.now();
  }
  // The kind and press time are recorded before the audio state is read, because the toggle may
  // start a dictation.
  co_await toggle_dictation(state);
}

boost::asio::awaitable<void> ask_task(TaskContext context) {
  const std::shared_ptr<state::AppState> state = state::app_state(context.app);
  if (state->is_recording->load()) {
    // A second press of the Ask chord ends the running dictation.
    co_await call_session(*state, SessionCall::Stop);
    co_return;
  }
  co_await start_ask_dictation(state);
}

// Does nothing when no overlay is installed.
void notify_dictation_off(state::AppState& state, std::string mode_id) {
  if (auto overlay = state.overlay.get()) overlay->show_needs_fix("dictation_off", "Dictation is off", std::move(mode_id));
}

// Idle starts, Starting and Recording stop, and Processing is only logged. The audio state is read
// under its own lock, which is released before the session call.
boost::asio::awaitable<void> toggle_dictation(std::shared_ptr<state::AppState> state) {
  const state::AudioState current = co_await read_audio_state(*state);
  switch (current) {
    case state::AudioState::Idle:
      co_await call_session(*state, SessionCall::Start);
      break;
    case state::AudioState::Starting:
    case state::AudioState::Recording:
      co_await call_session(*state, SessionCall::Stop);
      break;
    case state::AudioState::Processing:
      log::info(kLibTarget, "Dictation already processing, ignoring...");
      break;
  }
}

boost::asio::awaitable<void> start_ask_dictation(std::shared_ptr<state::AppState> state) {
  bool enabled = false;
  {
    auto store = co_await state->config->lock();
    enabled = store->config.dictation_enabled;
  }
  if (!enabled) {
    log::info(kLibTarget, "Ask Dikto ignored: dictation is off");
    co_return;
  }
  const state::AudioState current = co_await read_audio_state(*state);
  if (current != state::AudioState::Idle) {
    log::info(kLibTarget, "Ask Dikto ignored: Dikto is busy");
    co_return;
  }
  // The Ask flag is set only once dictation is on and the state is Idle, and always before Start.
  // The previous value of the flag is discarded.
  state->ask_requested->exchange(true);
  co_await call_session(*state, SessionCall::Start);
}

}  // namespace dikto::hotkey::actions
