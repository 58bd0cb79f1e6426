/*
 * Turns the configured hotkey texts into the engine's registrations and hands them to the engine.
 * register_hotkeys walks a fixed table of six actions and drops each text that its LeaveOut rule
 * leaves out or that does not parse. For each remaining text, fill_callbacks picks the callbacks
 * by the action's address. Each registration gets a lane of its own, so its press, release and
 * cancel tasks run in order. The two held chords also share a PressInstantCell between the press
 * callback and the press task. The three public entry points differ in where the texts come from
 * and in how the list reaches the engine.
 */
#include "hotkey/actions/registrations.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "hotkey/actions/dictation_tasks.hpp"
#include "hotkey/actions/settings_tasks.hpp"
#include "hotkey/actions/task_lane.hpp"
#include "state/app_state.hpp"

namespace dikto::hotkey::actions {
namespace {

// The settings tasks and the task lane log under this same target.
constexpr std::string_view kRegistrationsTarget = "dikto_voice::registrations";

// When a configured text gives no registration without a word.
enum class LeaveOut { WhenAbsent, WhenEmpty, WhenBlank };

// One row of the action table. The id and is_dictation are copied onto the registration, and rule
// decides when the text is skipped. The two messages are prefixes that the configured text is
// appended to.
struct Action {
  std::string_view id;
  LeaveOut rule;
  bool is_dictation;
  log::Level parse_failure_level;
  std::string_view registered;
  std::string_view parse_failed;
};

// These constants are told apart by address in fill_callbacks, so they must stay distinct objects.
// Only a hold text that does not parse is logged as an error.
constexpr Action kHoldAction{"hold", LeaveOut::WhenBlank, true, log::Level::Error,
                             "Hold dictation hotkey registered: ", "Failed to parse hold hotkey: "};
constexpr Action kToggleAction{"toggle", LeaveOut::WhenBlank, true, log::Level::Warn,
                               "Toggle dictation hotkey registered: ", "Failed to parse toggle dictation hotkey: "};
// Skipped only when empty, so a text of spaces still reaches the parser and is logged if it does
// not parse.
constexpr Action kLanguageAction{"language-toggle", LeaveOut::WhenEmpty, false, log::Level::Warn,
                                 "Language toggle hotkey registered: ", "Failed to parse language toggle hotkey: "};
// Skipped only when absent, because hotkey_texts has already turned a blank Ask or voice-edit text
// into an absent one.
constexpr Action kAskAction{"ask-dikto", LeaveOut::WhenAbsent, false, log::Level::Warn,
                            "Ask Dikto hotkey registered: ", "Failed to parse Ask Dikto hotkey: "};
constexpr Action kVoiceEditAction{"voice-edit", LeaveOut::WhenAbsent, false, log::Level::Warn,
                                  "Voice-edit hotkey registered: ", "Failed to parse voice-edit hotkey: "};
constexpr Action kModeCycleAction{"mode-cycle", LeaveOut::WhenBlank, false, log::Level::Warn,
                                  "Mode cycle hotkey registered: ", "Failed to parse mode cycle hotkey: "};

// An absent text is always left out. For example, "  " under WhenEmpty is kept and parsed, while
// under WhenBlank it is left out.
bool left_out(const std::optional<std::string>& text, LeaveOut rule) {
  if (!text) return true;
  switch (rule) {
    case LeaveOut::WhenAbsent:
      return false;
    case LeaveOut::WhenEmpty:
      return text->empty();
    case LeaveOut::WhenBlank:
      return text::is_blank(*text);
  }
  // Reached only with an enum value outside the three cases; such a text is kept.
  return false;
}

// One shared no-op callback for the chords whose release does nothing. It is built once, on first
// use.
const HotkeyCallback& does_nothing() {
  static const HotkeyCallback callback = make_callback([] {});
  return callback;
}

// A task handed to the registration's lane on the application's runtime.
void spawn(const TaskContext& context, TaskLane& lane, boost::asio::awaitable<void> task) {
  // push never waits. It queues the task and starts a drain only when none is running.
  lane.push(context.app->runtime(), std::move(task));
}

// The press callback of a held chord: dates the press, writes its marks and
// spawns the press task with the cell.
template <class Task>
HotkeyCallback held_press_callback(TaskContext context, std::shared_ptr<TaskLane> lane,
                                   std::shared_ptr<PressInstantCell> cell, std::string_view mark,
                                   std::string_view message, Task task) {
  // Everything is captured by copy, so each key press creates a fresh task from the same context,
  // lane and cell. The instant is stored under the cell's mutex before the task is spawned, so the
  // task never starts without it.
  return make_callback([context = std::move(context), lane = std::move(lane), cell = std::move(cell), mark,
                        message, task] {
    {
      std::lock_guard lock(cell->mu);
      cell->instant = context.services->now();
    }
    // "T0" marks every press before the chord's own mark.
    context.services->trace("T0");
    context.services->trace(mark);
    log::info(kRegistrationsTarget, "{}", message);
    spawn(context, *lane, task(context, cell));
  });
}

// A callback that only spawns its task.
template <class Task>
HotkeyCallback plain_callback(TaskContext context, std::shared_ptr<TaskLane> lane, Task task) {
  return make_callback([context = std::move(context), lane = std::move(lane), task] {
    spawn(context, *lane, task(context));
  });
}

// Each call makes a new lane, so the tasks of different chords never wait on one another, while
// the tasks of one chord share that lane. The action is matched by address, so only the k…Action
// constants select a branch.
void fill_callbacks(HotkeyRegistration& registration, const Action& action, const TaskContext& context) {
  auto lane = TaskLane::create();
  if (&action == &kHoldAction) {
    auto cell = std::make_shared<PressInstantCell>();
    registration.press = held_press_callback(context, lane, cell, "hold_callback_invoked",
                                             "Hold hotkey pressed - callback invoked", hold_press_task);
    registration.release = plain_callback(context, lane, hold_release_task);
    registration.cancel = plain_callback(context, lane, hold_cancel_task);
  } else if (&action == &kVoiceEditAction) {
    auto cell = std::make_shared<PressInstantCell>();
    registration.press = held_press_callback(context, lane, cell, "voice_edit_callback_invoked",
                                             "Voice-edit hotkey pressed", voice_edit_press_task);
    registration.release = plain_callback(context, lane, voice_edit_release_task);
    registration.cancel = plain_callback(context, lane, voice_edit_cancel_task);
  } else if (&action == &kToggleAction) {
    // Like a plain callback, but with the toggle's latency marks. It has no press instant cell.
    registration.press = make_callback([context, lane] {
      context.services->trace("T0");
      context.services->trace("toggle_callback_invoked");
      log::info(kRegistrationsTarget, "Toggle hotkey pressed - callback invoked");
      spawn(context, *lane, toggle_task(context));
    });
    // Only the two held chords get a cancel callback; the other chords leave it unset.
    registration.release = does_nothing();
  } else {
    // An action that matches none of these three gets a no-op release and no press callback.
    if (&action == &kLanguageAction) registration.press = plain_callback(context, lane, language_toggle_task);
    if (&action == &kAskAction) registration.press = plain_callback(context, lane, ask_task);
    if (&action == &kModeCycleAction) registration.press = plain_callback(context, lane, mode_cycle_task);
    registration.release = does_nothing();
  }
}

}  // namespace

// Only Ask and voice edit are emptied here when blank. The other texts are passed on as configured
// and filtered later by their LeaveOut rule.
HotkeyTexts hotkey_texts(const config::AppConfig& settings) {
  const auto unless_blank = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text || text::is_blank(*text)) return std::nullopt;
    return text;
  };
  return HotkeyTexts{
      .hold = settings.hotkey,
      .toggle = settings.toggle_dictation_hotkey,
      .language_toggle = settings.language_toggle_hotkey,
      .ask = unless_blank(settings.ask_dikto_hotkey),
      .voice_edit = unless_blank(settings.voice_edit_hotkey),
      .mode_cycle = settings.mode_cycle_hotkey,
      .recording_mode = settings.recording_mode,
  };
}

Registrations register_hotkeys(platform::AppHandle app, std::shared_ptr<std::atomic<bool>> is_recording,
                               HotkeyTexts texts, std::shared_ptr<const ActionServices> services) {
  // Mode Hold drops the toggle chord and mode Toggle drops the hold chord. With no mode set, both
  // stay.
  if (texts.recording_mode == config::RecordingMode::Hold) texts.toggle.reset();
  if (texts.recording_mode == config::RecordingMode::Toggle) texts.hold.reset();

  // All callbacks copy this one context, so they share the is_recording flag and the services.
  const TaskContext context{app, std::move(is_recording), std::move(services)};
  // The pairs point into the local copy of texts, which outlives the loop. This order is the order
  // of the returned list.
  const std::pair<const Action*, const std::optional<std::string>*> actions[] = {
      {&kHoldAction, &texts.hold}, {&kToggleAction, &texts.toggle}, {&kLanguageAction, &texts.language_toggle},
      {&kAskAction, &texts.ask},   {&kVoiceEditAction, &texts.voice_edit}, {&kModeCycleAction, &texts.mode_cycle},
  };

  Registrations list;
  for (const auto& [action, text] : actions) {
    if (left_out(*text, action->rule)) continue;
    // The text as configured: the parser sees the blanks too.
    auto chord = parse_hotkey(**text);
    if (!chord) {
      // Logs at the action's own level, for example at Error for a hold text that does not parse,
      // then moves on to the next action.
      log::log(action->parse_failure_level, kRegistrationsTarget, "{}{}", action->parse_failed, **text);
      continue;
    }
    HotkeyRegistration registration;
    registration.id = action->id;
    registration.chord = *chord;
    registration.is_dictation = action->is_dictation;
    fill_callbacks(registration, *action, context);
    list.push_back(std::move(registration));
    log::info(kRegistrationsTarget, "{}{}", action->registered, **text);
  }
  return list;
}

namespace {

// The given services, else those of the running program.
std::shared_ptr<const ActionServices> services_or_default(const state::AppState& state,
                                                          std::shared_ptr<const ActionServices> services) {
  // A null pointer means the default services are built from the state's two folders.
  return services ? std::move(services) : default_action_services(state.config_dir, state.local_data_dir);
}

}  // namespace

void register_hotkeys_at_startup(state::AppState& state, Engine& engine,
                                 std::shared_ptr<const ActionServices> services) {
  // The lock guard lives only for this statement. The settings are cloned and the lock is released
  // before any registration is built.
  const HotkeyTexts texts = hotkey_texts(config::clone_app_config(state.config->lock_blocking()->config));
  Registrations list =
      register_hotkeys(state.app, state.is_recording, texts, services_or_default(state, std::move(services)));
  // With no registrations, neither the hook thread nor the listener is started.
  if (list.empty()) return;
  EngineHost& host = engine.host();
  const bool any_meta = std::ranges::any_of(list, [](const HotkeyRegistration& r) { return r.chord.meta; });
  if (any_meta) {
    // The hook runs for the Windows-key mask even when another listener serves the chords.
    host.spawn_hook_thread(host.should_use_native_hook());
  } else if (host.should_use_native_hook()) {
    // Without a Windows-key chord, the hook thread starts only when the native hook is the key
    // source. For example, a Windows-key chord with the native hook off still starts the hook,
    // passing false.
    host.spawn_hook_thread(true);
  }
  // The registrations are installed before the listener starts.
  engine.set_registrations(std::move(list));
  host.start_listener();
}

void reregister_hotkeys(state::AppState& state, const config::AppConfig& saved, Engine& engine,
                        std::shared_ptr<const ActionServices> services) {
  Registrations list = register_hotkeys(state.app, state.is_recording, hotkey_texts(saved),
                                        services_or_default(state, std::move(services)));
  // While a recording runs or the Windows-key mask is armed, the new set is parked instead of
  // replacing the current one.
  if (state.is_recording->load() || engine.host().win_mask_armed()) {
    engine.defer_registrations(std::move(list));
  } else {
    engine.update_registrations(std::move(list));
  }
}

// Unlike the settings save, a reset always installs the set at once, whatever the recording state.
void reset_hotkey_registrations(state::AppState& state, const config::AppConfig& defaults, Engine& engine,
                                std::shared_ptr<const ActionServices> services) {
  engine.update_registrations(register_hotkeys(state.app, state.is_recording, hotkey_texts(defaults),
                                               services_or_default(state, std::move(services))));
}

}  // namespace dikto::hotkey::actions
