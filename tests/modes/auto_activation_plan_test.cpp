/*
 * Tests the planning helpers behind auto-activation, all run on in-memory settings with no thread
 * or file: the foreground step chosen for a rule match or its absence, the mode an app-class
 * answer selects, toast texts, the switch event payload, and how the sensitive-application overlay
 * changes. plan_foreground_step receives voice readiness as a callable, so a lambda decides which
 * modes can run, and it receives the remembered class-switch application through
 * AutoActivationMemory.
 */
#include "modes/auto_activation_plan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace dikto::modes {
namespace {

using Kind = ForegroundStep::Kind;

// Builds settings whose modes are named after their ids, with the given active id and "default" as
// the default; callers may then override the default.
config::AppConfig modes_settings(std::vector<std::string> ids, std::string active) {
  config::AppConfig settings;
  settings.modes.clear();
  for (auto& id : ids) {
    config::DictationMode mode;
    mode.id = id;
    mode.name = id;
    settings.modes.push_back(mode);
  }
  settings.active_mode_id = std::move(active);
  settings.default_mode_id = "default";
  return settings;
}

TEST(AutoActivationPlan, ForegroundSteps) {
  struct Row {
    const char* what;
    std::optional<std::string> rule_mode;
    bool auto_activated;
    const char* active;
    const char* default_mode_id;
    std::optional<std::string> class_switch_app;
    ForegroundStep step;
  };
  // As the rows assert: a rule mode is switched to, only marked active if it already is, and gives
  // only an overlay reset if missing or unable to run. Without a rule and not auto-activated, the
  // plan asks for an app class. When auto-activated, it returns to default_mode_id, or to
  // "default" if that id names no mode; it only clears the flag if the target is active, clears
  // and resets if the target cannot run, and does nothing while the remembered class-switch
  // application is still the foreground process "code.exe".
  const Row rows[] = {
      {"rule switch", "email", false, "default", "default", std::nullopt, {Kind::Switch, "email", ModeSwitchKind::Rule}},
      {"rule switch while switched", "email", true, "coding", "default", std::nullopt,
       {Kind::Switch, "email", ModeSwitchKind::Rule}},
      {"rule mode already active", "email", false, "email", "default", std::nullopt, {Kind::MarkActive, "email"}},
      {"rule mode missing", "gone", false, "default", "default", std::nullopt, {Kind::ResetOverlay}},
      {"rule mode cannot run", "deaf", false, "default", "default", std::nullopt, {Kind::ResetOverlay}},
      {"nothing to return from", std::nullopt, false, "email", "default", std::nullopt, {Kind::AskClass}},
      {"return to the user's mode", std::nullopt, true, "email", "coding", std::nullopt,
       {Kind::Switch, "coding", ModeSwitchKind::Return}},
      {"return when default names no mode", std::nullopt, true, "email", "gone", std::nullopt,
       {Kind::Switch, "default", ModeSwitchKind::Return}},
      {"return target already active", std::nullopt, true, "default", "default", std::nullopt,
       {Kind::ClearFlag, "default"}},
      {"return target cannot run", std::nullopt, true, "email", "deaf", std::nullopt, {Kind::ClearFlagReset}},
      {"class switch held while its app is in front", std::nullopt, true, "coding", "default", "code.exe",
       {Kind::Nothing}},
      {"class switch returns once another app is in front", std::nullopt, true, "coding", "default", "other.exe",
       {Kind::Switch, "default", ModeSwitchKind::Return}},
  };
  // Only the mode "deaf" counts as unable to run.
  auto voice_ready = [](const config::AppConfig&, const config::DictationMode& mode) { return mode.id != "deaf"; };
  for (const Row& r : rows) {
    auto settings = modes_settings({"default", "email", "coding", "deaf"}, r.active);
    settings.default_mode_id = r.default_mode_id;
    // The memory carries only the application that caused the last class switch, or nothing.
    AutoActivationMemory memory{r.class_switch_app};
    EXPECT_EQ(plan_foreground_step(settings, r.rule_mode, r.auto_activated, "code.exe", memory, voice_ready), r.step)
        << r.what;
  }
}

TEST(AutoActivationPlan, ClassAnswers) {
  struct Row {
    std::optional<decision::typesafe::DecideChoice> answer;
    std::optional<std::string> target;
  };
  // The confidence cutoff lies between 0.41 and 0.42; NaN never passes; a class whose mode is
  // already active ("email"), "browser", "keep_current", a class naming no mode, and a missing
  // answer all give no target.
  const Row rows[] = {
      {{{"code", 0.42}}, "coding"},
      {{{"code", 0.41}}, std::nullopt},
      {{{"code", std::numeric_limits<double>::quiet_NaN()}}, std::nullopt},
      {{{"chat", 0.9}}, "message"},
      {{{"email", 0.9}}, std::nullopt},  // already active
      {{{"browser", 0.99}}, std::nullopt},
      {{{"keep_current", 0.99}}, std::nullopt},
      {{{"notes", 0.99}}, std::nullopt},  // no such mode
      {std::nullopt, std::nullopt},
  };
  auto settings = modes_settings({"default", "email", "coding", "message"}, "email");
  for (const Row& r : rows) {
    decision::typesafe::DecideReply reply;
    // The answer is looked up only under the "app_class" key.
    if (r.answer) reply.choices["app_class"] = *r.answer;
    EXPECT_EQ(class_switch_target(settings, reply), r.target) << (r.answer ? r.answer->choice : "none");
  }
  // With "coding" removed, even a confident "code" answer gives no target.
  settings.removed_builtin_ids = {"coding"};
  decision::typesafe::DecideReply reply;
  reply.choices["app_class"] = {"code", 0.9};
  EXPECT_EQ(class_switch_target(settings, reply), std::nullopt);
}

TEST(AutoActivationPlan, ToastsPayloadAndSensitiveOverlay) {
  EXPECT_EQ(switch_toast(ModeSwitchKind::Rule, "Email"), "Mode: Email");
  EXPECT_EQ(switch_toast(ModeSwitchKind::Class, "Coding"), "Switched: Coding");
  EXPECT_EQ(switch_toast(ModeSwitchKind::Return, "Plain"), "Restored: Plain");
  // Quotes in the mode name are escaped in the JSON, and a restore carries null as
  // triggered_by_app.
  EXPECT_EQ(auto_activate_switched_payload("Email \"work\"", "outlook.exe", false),
            R"({"mode_name":"Email \"work\"","triggered_by_app":"outlook.exe","is_restore":false})");
  EXPECT_EQ(auto_activate_switched_payload("Plain", std::nullopt, true),
            R"({"mode_name":"Plain","triggered_by_app":null,"is_restore":true})");

  struct Row {
    bool previous, now, local_model, recording;
    SensitiveOverlay change;
  };
  // Entering a sensitive application peeks whenever a local model is ready, even while recording;
  // without one it resets unless a recording keeps the overlay; leaving resets unless recording;
  // no change in sensitivity keeps the overlay.
  const Row rows[] = {
      {false, true, true, false, SensitiveOverlay::ShowPeek},
      {false, true, true, true, SensitiveOverlay::ShowPeek},
      {false, true, false, false, SensitiveOverlay::Reset},
      {false, true, false, true, SensitiveOverlay::Keep},
      {true, false, true, false, SensitiveOverlay::Reset},
      {true, false, true, true, SensitiveOverlay::Keep},
      {true, true, true, false, SensitiveOverlay::Keep},
      {false, false, true, false, SensitiveOverlay::Keep},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(sensitive_overlay_change(r.previous, r.now, r.local_model, r.recording), r.change)
        << r.previous << r.now << r.local_model << r.recording;
  }
}

}  // namespace
}  // namespace dikto::modes
