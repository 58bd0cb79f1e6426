/*
 * Runs the auto-activation loop. mode_auto_activation pauses between passes and calls
 * AutoActivationPass::run, which checks the dictation state and the sensitivity of the application
 * in front. foreground_step then takes the settings lock, asks the rules for a mode and carries
 * out the step plan_foreground_step chooses, possibly handing over to class_step for a
 * decision-service question. switch_mode saves the new active mode, then emits events and updates
 * the overlay. The pass object keeps compiled patterns, the previous sensitivity, the last
 * application asked about and the class-switch memory from one pass to the next.
 */
#include "modes/auto_activation_task.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "config/privacy.hpp"
#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/browser_url.hpp"
#include "delivery/external_foreground.hpp"
#include "modes/auto_activation.hpp"
#include "modes/decision/questions.hpp"
#include "state/app_state.hpp"
#include "state/tray.hpp"
#include "stt/models.hpp"
#include "stt/readiness.hpp"

namespace dikto::modes {

namespace {

using SettingsGuard = async::AsyncMutex<config::ConfigStore>::Guard;

// Only tries the lock. When the settings are held elsewhere the caller gets none and skips this
// pass instead of waiting.
std::optional<config::AppConfig> try_copy_settings(state::AppState& state) {
  auto guard = state.config->try_lock();
  if (!guard) return std::nullopt;
  return config::clone_app_config((*guard)->config);
}

// Patterns are matched only when an external application is known, detection is on and the pattern
// list is not empty; otherwise the result is false.
bool is_sensitive_app(const config::AppConfig& settings, const std::optional<state::ExternalApp>& app) {
  const auto& privacy = settings.privacy;
  return app && privacy.sensitive_app_detection && !privacy.sensitive_app_patterns.empty() &&
         config::privacy::matches_sensitive_app(privacy.sensitive_app_patterns, app->process_name, app->window_title);
}

// True when any rule of any mode is a browser-address rule, the only kind that can make a search
// read an address.
bool has_browser_rules(const config::AppConfig& settings) {
  return std::ranges::any_of(settings.modes, [](const config::DictationMode& mode) {
    return std::ranges::any_of(mode.auto_activate_rules, [](const config::AutoActivateRule& rule) {
      return rule.pattern_type == config::PatternType::BrowserUrl;
    });
  });
}

// The rules' mode for the application. Reading a browser's address can take
// up to 300 ms, so a search that may read one runs off the runtime's workers.
boost::asio::awaitable<std::optional<std::string>> rule_mode_for(state::AppState& state,
                                                                 const std::shared_ptr<async::Waits>& waits,
                                                                 RulePatterns& patterns,
                                                                 const config::AppConfig& settings,
                                                                 const state::ExternalApp& app,
                                                                 std::optional<platform::WindowHandle> window) {
  // Captures by reference, which holds because the search either runs inline or is awaited before
  // this frame ends.
  auto search = [&]() -> std::optional<std::string> {
    BrowserUrlSource address = [&]() -> std::optional<std::string> {
      // Without a cached window for the process no address can be read, so browser-address rules
      // cannot match.
      if (!window) return std::nullopt;
      auto shown = delivery::capture_browser_url(state.make_ui_automation, waits, app.process_name, *window,
                                                 *state.browser_url);
      if (!shown) return std::nullopt;
      return delivery::normalize_url(*shown);
    };
    return find_auto_activate_mode(patterns, settings, app.process_name, app.window_title, address);
  };
  // Only a browser process, with browser rules present, can trigger an address read. Every other
  // search runs inline without spawning blocking work.
  if (!has_browser_rules(settings) || !delivery::is_browser_process(app.process_name)) co_return search();
  auto found = co_await state.app->runtime().spawn_blocking(std::move(search));
  // When the blocking job yields nothing, the pass acts as if no rule matched.
  co_return found ? std::move(*found) : std::nullopt;
}

// Arguments are taken by value so they live in the coroutine frame while the request is awaited.
boost::asio::awaitable<std::expected<std::string, std::string>> ask_over(decision::typesafe::DecideTransport transport,
                                                                         decision::typesafe::DecideTarget target,
                                                                         std::string app_label,
                                                                         std::string window_title) {
  auto request = decision::typesafe::decide(std::move(transport), std::move(target.url), std::move(target.token),
                                            std::move(target.device_token),
                                            decision::questions::app_class_questions(app_label, window_title));
  co_return co_await std::move(request);
}

}  // namespace

config::ModeReadiness mode_voice_ready(const std::filesystem::path& data_dir) {
  return [data_dir](const config::AppConfig& settings, const config::DictationMode& mode) {
    // Ready means check_voice_readiness reported no problem. data_dir is copied into the lambda so
    // it outlives the caller's path.
    return !stt::check_voice_readiness(settings, mode, data_dir).has_value();
  };
}

std::shared_ptr<const AutoActivationServices> default_auto_activation_services(async::Runtime& runtime,
                                                                               const std::filesystem::path& data_dir) {
  auto services = std::make_shared<AutoActivationServices>();
  services->voice_ready = mode_voice_ready(data_dir);
  services->local_model_ready = [data_dir] { return stt::models::has_ready_local_model(data_dir); };
  // One transport is made here and copied into each request.
  services->ask_app_class = [transport = decision::typesafe::decide_transport(runtime)](
                                decision::typesafe::DecideTarget target, std::string app_label,
                                std::string window_title) {
    return ask_over(transport, std::move(target), std::move(app_label), std::move(window_title));
  };
  return services;
}

// The settings lock held from step 4 on, and the copy taken under it.
struct AutoActivationPass::Held {
  // Reset early on every path that touches the overlay or waits on a request, so the lock is held
  // only while settings are read or saved.
  std::optional<SettingsGuard> guard;
  config::AppConfig settings;
};

boost::asio::awaitable<void> AutoActivationPass::run(state::AppState& state) {
  // Without a foreground tracker there is nothing to look at.
  if (!state.foreground) co_return;
  delivery::ExternalForeground external{*state.foreground, *services_->waits, *state.external_foreground};

  state::AudioState audio = state::AudioState::Idle;
  {
    auto dictation = co_await state.audio_state->lock();
    audio = *dictation;
  }
  // Any state but Idle means a dictation is running. Only the sensitivity flag may change then; no
  // mode is switched mid-dictation.
  if (audio != state::AudioState::Idle) {
    auto settings = try_copy_settings(state);
    if (!settings) co_return;
    // Raised, never lowered: a dictation that had a sensitive application in
    // front stays off the cloud engines even when the user leaves it.
    if (is_sensitive_app(*settings, delivery::current_external_app(external))) state.target_is_sensitive->store(true);
    co_return;
  }

  auto settings = try_copy_settings(state);
  if (!settings || !settings->dictation_enabled) co_return;
  const bool sensitive = is_sensitive_app(*settings, delivery::current_external_app(external));
  // True only on the first pass that sees a sensitive application; thanks to &&, local_model_ready
  // is asked only then.
  const bool entering = sensitive && !previous_sensitive_;
  switch (sensitive_overlay_change(previous_sensitive_, sensitive, entering && services_->local_model_ready(),
                                   state.is_recording->load())) {
    case SensitiveOverlay::ShowPeek:
      if (auto overlay = state.overlay.get()) overlay->set_overlay_state(state::overlay_state::SensitiveAppPeek{});
      break;
    case SensitiveOverlay::Reset:
      if (auto overlay = state.overlay.get()) overlay->reset_overlay_state();
      break;
    case SensitiveOverlay::Keep:
      break;
  }
  // Stored after the overlay decision, so the next pass compares with this one.
  previous_sensitive_ = sensitive;
  const bool decisions = settings->decision_features.smart_auto_switch &&
                         decision::typesafe::decide_available(*settings, sensitive);
  // The foreground step is skipped only when no rule can apply, nothing was auto-activated to
  // return from, and no decision can be asked.
  if (!has_active_rules(*settings) && !state.auto_activate_active->load() && !decisions) co_return;
  co_await foreground_step(state, sensitive);
}

boost::asio::awaitable<void> AutoActivationPass::foreground_step(state::AppState& state, bool sensitive) {
  Held held;
  // The lock taken by try_copy_settings is already released, so it is tried again; failing here
  // skips the rest of the pass.
  held.guard = state.config->try_lock();
  if (!held.guard) co_return;
  held.settings = config::clone_app_config((*held.guard)->config);
  if (!held.settings.dictation_enabled) co_return;

  delivery::ExternalForeground external{*state.foreground, *services_->waits, *state.external_foreground};
  auto front = delivery::refresh_cache(external);
  // Blank process names and this application's own process are ignored, so focusing its own
  // windows never switches modes.
  if (!front || text::is_blank(front->process_name) || config::privacy::is_own_process(front->process_name)) co_return;
  const auto window = delivery::cached_window_for(external, front->process_name);
  const auto rule_mode = co_await rule_mode_for(state, services_->waits, patterns_, held.settings, *front, window);

  const ForegroundStep step = plan_foreground_step(held.settings, rule_mode, state.auto_activate_active->load(),
                                                   front->process_name, memory_, services_->voice_ready);
  using Kind = ForegroundStep::Kind;
  // A rule match, a return or a failed return replaces the class switch, so its remembered process
  // is forgotten. Nothing and AskClass leave it as is.
  if (step.kind != Kind::Nothing && step.kind != Kind::AskClass) memory_.class_switch_app.reset();
  switch (step.kind) {
    case Kind::Nothing:
      break;
    case Kind::Switch:
      switch_mode(state, held, step.mode_id, step.switch_kind, front->process_name);
      break;
    case Kind::MarkActive:
      state.auto_activate_active->store(true);
      break;
    case Kind::ClearFlag:
      clear_auto_activate_restore(state);
      break;
    case Kind::ClearFlagReset:
      clear_auto_activate_restore(state);
      // Released before touching the overlay.
      held.guard.reset();
      reset_overlay_unless_recording(state);
      break;
    case Kind::ResetOverlay:
      held.guard.reset();
      reset_overlay_unless_recording(state);
      break;
    case Kind::AskClass: {
      // Released because the class step may wait on a network request. The settings copy is moved
      // in as the basis for that decision.
      held.guard.reset();
      auto ask = class_step(state, std::move(held.settings), std::move(front->process_name),
                            std::move(front->window_title), sensitive);
      co_await std::move(ask);
      break;
    }
  }
}

boost::asio::awaitable<void> AutoActivationPass::class_step(state::AppState& state, config::AppConfig settings,
                                                            std::string process_name, std::string window_title,
                                                            bool sensitive) {
  // The same process and title as last time return at once, so each pair is asked about at most
  // once in a row. It is recorded before the sensitivity check, so a sensitive application counts
  // as seen too.
  auto seen = std::make_pair(process_name, window_title);
  if (last_decided_app_ == seen) co_return;
  last_decided_app_ = std::move(seen);
  if (sensitive || !settings.decision_features.smart_auto_switch) co_return;

  // Sensitive applications have already returned above, which is why false is passed as the
  // sensitivity.
  auto target = decision::typesafe::decide_target(settings, false, "en");
  if (!target || !services_->ask_app_class) co_return;
  auto ask = services_->ask_app_class(std::move(*target), process_name, window_title);
  auto body = co_await std::move(ask);
  if (!body) co_return;
  auto reply = decision::typesafe::parse_decide_response(*body);
  if (!reply) co_return;
  log::info(decision::typesafe::kDecisionLogTarget, "dikto-decide app-class model={}", reply->model);
  auto mode_id = class_switch_target(settings, *reply);
  if (!mode_id) co_return;

  // The lock was released during the request, so settings are taken again and the mode is checked
  // to still exist before switching.
  Held held;
  held.guard = state.config->try_lock();
  if (!held.guard) co_return;
  held.settings = config::clone_app_config((*held.guard)->config);
  if (std::ranges::find(held.settings.modes, *mode_id, &config::DictationMode::id) == held.settings.modes.end()) {
    co_return;
  }
  switch_mode(state, held, *mode_id, ModeSwitchKind::Class, process_name);
}

void AutoActivationPass::switch_mode(state::AppState& state, Held& held, const std::string& mode_id,
                                     ModeSwitchKind kind, const std::string& process_name) {
  // Consumes the held copy. save_config takes next by move, so saved keeps a copy for the events
  // that follow.
  config::AppConfig next = std::move(held.settings);
  next.active_mode_id = mode_id;
  const auto mode = std::ranges::find(next.modes, mode_id, &config::DictationMode::id);
  // Falls back to the mode id when the mode is not found or has no display name.
  const std::string name = config::mode_display_name(mode == next.modes.end() ? nullptr : &*mode).value_or(mode_id);
  config::AppConfig saved = config::clone_app_config(next);
  if (Status done = config::save_config(**held.guard, std::move(next), state.prerelease); !done) {
    // Nothing changed, in memory or on disk: the next pass tries again.
    log::warn("dikto_voice", "Auto-activate: failed to save the mode switch: {}", done.error());
    return;
  }
  // A return clears the flag and the restore mode, while a rule or class switch marks the active
  // mode as switched automatically. This happens only after a successful save.
  if (kind == ModeSwitchKind::Return) {
    clear_auto_activate_restore(state);
  } else {
    state.auto_activate_active->store(true);
  }
  // Lets plan_foreground_step hold this switch while the same process stays in front.
  if (kind == ModeSwitchKind::Class) memory_.class_switch_app = process_name;
  // Released before any events or overlay work.
  held.guard.reset();

  config::emit_settings_updated(*state.app, saved, state::settings_tray_refresh(state), state.prerelease);
  emit_mode_changed(state, saved.active_mode_id);
  // Class switches send no auto-activate-switched event, only the settings and mode-changed events
  // and the toast.
  if (kind == ModeSwitchKind::Rule) {
    (void)state.app->emit("auto-activate-switched", auto_activate_switched_payload(name, process_name, false));
  } else if (kind == ModeSwitchKind::Return) {
    (void)state.app->emit("auto-activate-switched", auto_activate_switched_payload(name, std::nullopt, true));
  }
  // During a recording the overlay is left alone, so this switch shows no toast.
  if (state.is_recording->load()) return;
  if (auto overlay = state.overlay.get()) {
    overlay->reset_overlay_state();
    overlay->peek_status(switch_toast(kind, name));
  }
}

boost::asio::awaitable<void> mode_auto_activation(platform::AppHandle app,
                                                  std::shared_ptr<const AutoActivationServices> services) {
  AutoActivationPass pass(services);
  while (true) {
    co_await services->waits->pause_ms(kAutoActivationPassMs);
    auto state = app->try_state<state::AppState>();
    // Until the application state exists the pass is skipped, but the loop keeps running.
    if (!state) continue;
    co_await pass.run(*state);
  }
}

boost::asio::awaitable<void> reconcile_auto_activate_after_manual_change(state::AppState& state, std::string mode_id,
                                                                         std::shared_ptr<async::Waits> waits) {
  std::optional<state::ExternalApp> front;
  if (state.foreground) {
    delivery::ExternalForeground external{*state.foreground, *waits, *state.external_foreground};
    front = delivery::current_external_app(external);
  }
  // No foreground tracker or no external application in front leaves nothing to keep automatic.
  if (!front) {
    clear_auto_activate_restore(state);
    co_return;
  }
  auto settings = try_copy_settings(state);
  if (!settings) co_return;
  delivery::ExternalForeground external{*state.foreground, *waits, *state.external_foreground};
  const auto window = delivery::cached_window_for(external, front->process_name);
  // A local cache, separate from the pass's own, so its patterns are compiled anew for this one
  // check.
  RulePatterns patterns;
  const auto rule_mode = co_await rule_mode_for(state, waits, patterns, *settings, *front, window);
  // Example: choosing mode X while an application whose rule leads to X is in front sets the flag,
  // so leaving that application returns. Any other choice clears the flag and the restore mode.
  if (rule_mode == mode_id) {
    state.auto_activate_active->store(true);
  } else {
    clear_auto_activate_restore(state);
  }
}

}  // namespace dikto::modes
