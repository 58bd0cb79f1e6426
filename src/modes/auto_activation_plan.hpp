#pragma once
// What one pass of mode auto-activation does about the application in front,
// decided from a settings copy and the pass's own memory; the task carries it
// out (locks, save, events, overlay). Kept apart so every branch is testable
// without a desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "config/effective.hpp"
#include "modes/decision/typesafe.hpp"

namespace dikto::modes {

inline constexpr std::uint64_t kAutoActivationPassMs = 450;
inline constexpr double kMinClassConfidence = 0.42;

enum class ModeSwitchKind : std::uint8_t { Rule, Class, Return };

struct ForegroundStep {
  enum class Kind : std::uint8_t {
    Nothing,         // keep everything as it is
    Switch,          // make `mode_id` active (a `switch_kind` switch)
    MarkActive,      // the rule's mode is already active: set the flag
    ClearFlag,       // the return's mode is already active: clear the flag
    ClearFlagReset,  // the return cannot happen: clear the flag, reset the overlay
    ResetOverlay,    // the rule's mode cannot run: reset the overlay
    AskClass,        // no rule and nothing to return from: the class step
  };
  Kind kind = Kind::Nothing;
  std::string mode_id;
  ModeSwitchKind switch_kind = ModeSwitchKind::Rule;

  bool operator==(const ForegroundStep&) const = default;
};

// What the pass remembers between runs about the switch it made.
struct AutoActivationMemory {
  // The process a class switch was made for: the switch holds while it
  // stays in front, and the return waits for another application.
  std::optional<std::string> class_switch_app;
};

// Steps 6 to 8 of a pass, given the rules' answer for the application in
// front and whether the active mode was switched automatically.
ForegroundStep plan_foreground_step(const config::AppConfig& settings, const std::optional<std::string>& rule_mode,
                                    bool auto_activated, std::string_view process_name,
                                    const AutoActivationMemory& memory, const config::ModeReadiness& voice_ready);

// The mode the class answer leads to: a confident (at least 0.42) class with
// a built-in mode that is present and not already active.
std::optional<std::string> class_switch_target(const config::AppConfig& settings,
                                               const decision::typesafe::DecideReply& reply);

// "Mode: ", "Switched: " or "Restored: " and the mode's display name.
std::string switch_toast(ModeSwitchKind kind, std::string_view display_name);
// The "auto-activate-switched" payload: {"mode_name":…,"triggered_by_app":…,"is_restore":…}.
std::string auto_activate_switched_payload(std::string_view mode_name,
                                           const std::optional<std::string>& triggered_by_app, bool is_restore);

// What the overlay does when the sensitivity of the application in front
// changes between two passes.
enum class SensitiveOverlay : std::uint8_t { Keep, ShowPeek, Reset };
SensitiveOverlay sensitive_overlay_change(bool previous, bool now, bool local_model_ready, bool is_recording);

}  // namespace dikto::modes
