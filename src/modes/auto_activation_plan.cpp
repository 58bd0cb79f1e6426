/*
 * Pure decisions for one auto-activation pass, made from a settings copy. plan_foreground_step
 * turns the rules' answer, the auto-activation flag and the pass memory into one ForegroundStep.
 * class_switch_target turns a decision reply into a mode id. The other helpers build the toast
 * text and the switch event payload, and choose the overlay's reaction to a change in sensitivity.
 * Nothing here locks, saves or emits; the task acts on what these return.
 */
#include "modes/auto_activation_plan.hpp"

#include <algorithm>

#include "core/json/writer.hpp"
#include "modes/auto_activate_rules.hpp"

namespace dikto::modes {

namespace {

// The first mode with that id wins; nullptr means the id names no mode in this copy.
const config::DictationMode* find_mode(const config::AppConfig& settings, std::string_view id) {
  auto found = std::ranges::find(settings.modes, id, &config::DictationMode::id);
  return found == settings.modes.end() ? nullptr : &*found;
}

ForegroundStep step(ForegroundStep::Kind kind, std::string mode_id = {},
                    ModeSwitchKind switch_kind = ModeSwitchKind::Rule) {
  return ForegroundStep{.kind = kind, .mode_id = std::move(mode_id), .switch_kind = switch_kind};
}

}  // namespace

ForegroundStep plan_foreground_step(const config::AppConfig& settings, const std::optional<std::string>& rule_mode,
                                    bool auto_activated, std::string_view process_name,
                                    const AutoActivationMemory& memory, const config::ModeReadiness& voice_ready) {
  using Kind = ForegroundStep::Kind;
  if (rule_mode) {
    const auto* mode = find_mode(settings, *rule_mode);
    // A matched rule whose mode is gone or cannot recognise speech switches nothing and leaves the
    // flag as it is; the step only resets the overlay.
    if (!mode || !voice_ready(settings, *mode)) return step(Kind::ResetOverlay);
    if (settings.active_mode_id == *rule_mode) return step(Kind::MarkActive, *rule_mode);
    return step(Kind::Switch, *rule_mode, ModeSwitchKind::Rule);
  }
  // No rule matched and the active mode was not switched automatically, so there is nothing to
  // return from and the class question comes next.
  if (!auto_activated) return step(Kind::AskClass);
  // While the process a class switch was made for stays in front, the return is held back.
  // Example: class switch made for the same process still in front gives Nothing; any other
  // process goes on to the return.
  if (memory.class_switch_app && *memory.class_switch_app == process_name) return step(Kind::Nothing);
  auto target = restore_mode_id(settings);
  const auto* mode = find_mode(settings, target);
  // The return target cannot run, so the flag is cleared anyway and the user stays in the current
  // mode.
  if (!mode || !voice_ready(settings, *mode)) return step(Kind::ClearFlagReset);
  if (settings.active_mode_id == target) return step(Kind::ClearFlag, target);
  return step(Kind::Switch, target, ModeSwitchKind::Return);
}

std::optional<std::string> class_switch_target(const config::AppConfig& settings,
                                               const decision::typesafe::DecideReply& reply) {
  auto answer = reply.choices.find("app_class");
  if (answer == reply.choices.end()) return std::nullopt;
  const auto& [choice, confidence] = answer->second;
  // Written as a negated comparison so a NaN confidence is rejected too. For example, 0.41 fails
  // and 0.42 passes. "browser" and "keep_current" never switch, whatever their confidence.
  if (!(confidence >= kMinClassConfidence) || choice == "browser" || choice == "keep_current") return std::nullopt;
  auto mode = mode_for_app_class(settings, choice);
  // A class whose built-in mode is already active gives no switch, so no redundant save follows.
  if (!mode || *mode == settings.active_mode_id) return std::nullopt;
  return mode;
}

std::string switch_toast(ModeSwitchKind kind, std::string_view display_name) {
  // Rule gives "Mode: ", Class gives "Switched: ", and Return gives "Restored: ".
  std::string_view prefix = kind == ModeSwitchKind::Rule    ? "Mode: "
                            : kind == ModeSwitchKind::Class ? "Switched: "
                                                            : "Restored: ";
  return std::string(prefix) + std::string(display_name);
}

std::string auto_activate_switched_payload(std::string_view mode_name,
                                           const std::optional<std::string>& triggered_by_app, bool is_restore) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("mode_name");
  w.string(mode_name);
  w.key("triggered_by_app");
  // With no triggering application the field is JSON null, which is what a return sends.
  if (triggered_by_app) {
    w.string(*triggered_by_app);
  } else {
    w.null();
  }
  w.key("is_restore");
  w.boolean(is_restore);
  w.end_object();
  return out;
}

// Examples: entering with a local model ready gives ShowPeek. Entering without one gives Keep
// while recording and Reset when idle. Leaving while idle gives Reset, leaving while recording
// gives Keep, and an unchanged sensitivity always gives Keep.
SensitiveOverlay sensitive_overlay_change(bool previous, bool now, bool local_model_ready, bool is_recording) {
  if (now && !previous) {
    if (local_model_ready) return SensitiveOverlay::ShowPeek;
    return is_recording ? SensitiveOverlay::Keep : SensitiveOverlay::Reset;
  }
  if (!now && previous && !is_recording) return SensitiveOverlay::Reset;
  return SensitiveOverlay::Keep;
}

}  // namespace dikto::modes
