/*
 * Tests the commands that pick, cycle and inspect dictation modes. They cover setting the active
 * mode, cycling, toggling polish from the overlay, reading the active mode, and reporting each
 * mode's effective speech and language stack and its health. The ModeSelection fixture installs a
 * NotedOverlay that records overlay calls as strings. It also edits the in-memory config under its
 * lock, reads back config.json, and drains the recorded page events so each check sees only what
 * happened since the last drain. Voice readiness depends on a Groq key in provider_keys, so tests
 * add one before expecting a switch to succeed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/builtin_modes.hpp"
#include "harness.hpp"
#include "state/app_state.hpp"
#include "state/quiet_overlay.hpp"

namespace dikto::commands {
namespace {

using testing::error;
using testing::Harness;
using testing::ok;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using Json = nlohmann::json;
using config::AppConfig;

// The readiness message when no Groq key is stored. It appears in set_active_mode's error after
// the voice_not_ready:cloud_key_missing: prefix, and as a stack-health voice_error.
constexpr std::string_view kGroqKeyMissing =
    "Voice recognition is not ready: add your Groq API key in Settings \xE2\x86\x92 AI & Models.";

class ModeSelection : public ::testing::Test {
 protected:
  // The overlay is installed in the constructor body, after h and overlay are both built. Every
  // command the fixture's harness runs then reports to the same NotedOverlay, which take() drains.
  ModeSelection() { h.t.state->overlay.install(overlay); }

  // Applies a change to the live config while holding the store's blocking lock. The lock guard is
  // released when the call returns, before the next command runs.
  void edit(const std::function<void(AppConfig&)>& change) {
    auto store = h.t.state->config->lock_blocking();
    change(store->config);
  }
  void speech_ready() {
    edit([](AppConfig& c) { c.provider_keys["groq"] = "gsk-test"; });
  }
  // Returns null JSON instead of throwing when no config file has been written yet.
  Json config_file() {
    std::ifstream f(h.t.dir.path() / "config.json");
    return f ? Json::parse(f) : Json();
  }
  // The events since the last call: the names, with the payload of "mode-changed".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : h.t.pages->events()) {
      out.push_back(e.event == "mode-changed" ? e.event + " " + e.payload : e.event);
    }
    // Clearing the pages' log lets a test check each step's events separately.
    h.t.pages->clear();
    return out;
  }

  Harness h;
  std::shared_ptr<state::testing::NotedOverlay> overlay = std::make_shared<state::testing::NotedOverlay>();
};

TEST_F(ModeSelection, SetActiveMode) {
  // Ids are matched case-sensitively: "Email" is unknown while "email" exists.
  EXPECT_EQ(h.call("set_active_mode", R"({"modeId": "Email"})"), error("Unknown mode id: Email"));
  // Switching to another mode checks voice readiness first. Without a Groq key it fails before
  // saving, so no events or overlay calls follow.
  EXPECT_EQ(h.call("set_active_mode", R"({"modeId": "email"})"),
            error(fmt::format("voice_not_ready:cloud_key_missing:{}", kGroqKeyMissing)));
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(overlay->take(), IsEmpty());

  // The active mode again: no readiness check, but saved, stamped and announced.
  EXPECT_EQ(h.call("set_active_mode", R"({"modeId": "default"})"), ok("null"));
  // The settings are saved before the change is announced; the payload is the JSON-quoted id.
  EXPECT_THAT(events(), ElementsAre("settings_updated", R"(mode-changed "default")"));
  // The overlay records a reset and then a peek showing the mode's label.
  EXPECT_THAT(overlay->take(), ElementsAre("reset", "peek Mode: Plain"));
  const Json stored = config_file();
  // Saving marks the config as needing sync and stamps a UTC revision time.
  EXPECT_EQ(stored["sync_config_dirty"], true);
  EXPECT_THAT(stored["sync_settings_rev"].get<std::string>(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?\\+00:00"));

  speech_ready();
  // During a recording the switch still happens, but the overlay is left untouched.
  h.t.state->is_recording->store(true);
  h.t.state->auto_activate_active->store(true);
  EXPECT_EQ(h.call("set_active_mode", R"({"modeId": "email"})"), ok("null"));
  EXPECT_THAT(events(), ElementsAre("settings_updated", R"(mode-changed "email")"));
  EXPECT_THAT(overlay->take(), IsEmpty());  // a recording: no overlay change
  EXPECT_FALSE(h.t.state->auto_activate_active->load());  // no application in front has a rule for it
  // Choosing a mode also makes it the default mode, and both ids are saved.
  EXPECT_EQ(config_file()["active_mode_id"], "email");
  EXPECT_EQ(config_file()["default_mode_id"], "email");
}

TEST_F(ModeSelection, CycleMode) {
  // Each case sets up a fresh harness's config and recording state, turns automatic switching on,
  // and lists the expected reply, events and overlay calls.
  struct Case {
    std::string name;
    std::function<void(AppConfig&)> settings;
    bool recording;
    platform::InvokeResponse answer;
    std::vector<std::string> events;
    std::vector<std::string> overlay;
  };
  auto key = [](AppConfig& c) { c.provider_keys["groq"] = "gsk-test"; };
  // "one mode" has a key, so readiness is not why it stays put. "none ready" keeps every mode but
  // has no key, so it stays on "default" and only resets the overlay. In these cases the reply is
  // the id active afterwards, with "email" next after "default".
  const Case cases[] = {
      {"no modes", [](AppConfig& c) { c.modes.clear(); }, false, error("No modes"), {}, {}},
      {"one mode",
       [&](AppConfig& c) {
         key(c);
         c.modes.resize(1);
       },
       false, ok(R"("default")"), {}, {}},
      {"none ready", [](AppConfig&) {}, false, ok(R"("default")"), {}, {"reset"}},
      {"switch", key, false, ok(R"("email")"), {"settings_updated", R"(mode-changed "email")"}, {"reset", "peek Mode: Email"}},
      {"switch while recording", key, true, ok(R"("email")"), {"settings_updated", R"(mode-changed "email")"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Harness per case isolates config and events. It shares the fixture's overlay, which
    // take() empties after each case.
    Harness fresh;
    fresh.t.state->overlay.install(overlay);
    {
      auto store = fresh.t.state->config->lock_blocking();
      c.settings(store->config);
    }
    fresh.t.state->is_recording->store(c.recording);
    fresh.t.state->auto_activate_active->store(true);
    EXPECT_EQ(fresh.call("cycle_mode"), c.answer);
    std::vector<std::string> seen;
    for (const auto& e : fresh.t.pages->events()) {
      seen.push_back(e.event == "mode-changed" ? e.event + " " + e.payload : e.event);
    }
    EXPECT_EQ(seen, c.events);
    EXPECT_EQ(overlay->take(), c.overlay);
    // Only a switch forgets the automatic switch.
    EXPECT_EQ(fresh.t.state->auto_activate_active->load(), c.events.empty());
  }
}

TEST_F(ModeSelection, TogglePolishFromOverlay) {
  speech_ready();
  edit([](AppConfig& c) { c.active_mode_id = "email"; });
  // Each toggle flips improve_enabled on the active mode and replies the new value. Which toggle
  // gives true depends on the starting value, hence the unordered check.
  const auto first = h.call("toggle_polish_from_overlay");
  const auto second = h.call("toggle_polish_from_overlay");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.json, second.json);
  EXPECT_THAT((std::vector<std::string>{first.json, second.json}), ::testing::UnorderedElementsAre("true", "false"));
  EXPECT_THAT(events(), ElementsAre("settings_updated", "settings_updated"));  // no "mode-changed"
  EXPECT_THAT(overlay->take(), ElementsAre("reset", "reset"));

  // The Base profile never polishes: the answer is what the store kept.
  edit([](AppConfig& c) { c.active_mode_id = "default"; });
  EXPECT_EQ(h.call("toggle_polish_from_overlay"), ok("false"));
  // A second toggle still answers false, so this mode's flag never flips.
  EXPECT_EQ(h.call("toggle_polish_from_overlay"), ok("false"));

  // No fallback to "default" here, unlike get_active_mode.
  edit([](AppConfig& c) { c.active_mode_id = "gone"; });
  // Drains the events the toggles above left, so the next check sees only the failing call's.
  events();
  // An unknown active id is an error with no event; get_active_mode below instead falls back to
  // "default".
  EXPECT_EQ(h.call("toggle_polish_from_overlay"), error("Active mode not found"));
  EXPECT_THAT(events(), IsEmpty());
  const auto active = h.call("get_active_mode");
  ASSERT_TRUE(active.ok);
  EXPECT_EQ(Json::parse(active.json)["id"], "default");
}

TEST_F(ModeSelection, GetActiveModeWithoutModesIsAFreshBaseProfile) {
  // With no modes stored, the reply is built from a Base profile that is not written back, as the
  // empty list afterwards shows.
  edit([](AppConfig& c) { c.modes.clear(); });
  const auto reply = h.call("get_active_mode");
  ASSERT_TRUE(reply.ok) << reply.json;
  const Json mode = Json::parse(reply.json);
  EXPECT_EQ(mode["id"], "default");
  EXPECT_EQ(mode["name"], "Base");
  EXPECT_TRUE(h.t.state->config->lock_blocking()->config.modes.empty());
}

// Builds a user mode with only the fields the stack tests vary. Empty ModeModelRefs leave the
// voice and language choice to the inheritance the cases check.
config::DictationMode user_mode(std::string id, config::ModeModelRef voice = {}, config::ModeModelRef language = {},
                                bool improve = false, std::string instructions = "") {
  config::DictationMode m;
  m.id = std::move(id);
  m.name = "Mine";
  m.voice_model = std::move(voice);
  m.language_model = std::move(language);
  m.improve_enabled = improve;
  m.ai_instructions = std::move(instructions);
  m.created_at = m.updated_at = "2025-01-01T00:00:00+00:00";
  return m;
}

TEST_F(ModeSelection, EffectiveStack) {
  // The tail shared by cases that use no language model. Its three {} holes take dataPrivacy,
  // textProcessingActive and improveActive, and the doubled closing brace becomes a single one
  // after fmt::format.
  constexpr std::string_view kNoLanguageModel =
      R"("languageProvider":"None","languageModel":"None","dataPrivacy":"{}","textProcessingActive":{},)"
      R"("improveActive":{},"instructionsActive":false,"contextActive":false,"willCallLlm":false}})";
  struct Case {
    std::string name;
    config::DictationMode mode;
    std::string want;
  };
  // The cases show several rules. An empty voice ref resolves to groq's whisper-large-v3-turbo,
  // and a local engine without a model to sensevoice. A capitalised provider keeps its spelling
  // but still counts as Cloud. Blank instructions are not active. dataPrivacy follows the voice
  // provider, and willCallLlm is true only with polish on and a usable language model.
  const Case cases[] = {
      {"everything inherits, no Base profile", user_mode("m"),
       R"({"voiceProvider":"groq","voiceModel":"whisper-large-v3-turbo",)" +
           fmt::format(kNoLanguageModel, "Cloud", false, false)},
      {"local engine without a model", user_mode("m", {"local", ""}),
       R"({"voiceProvider":"local","voiceModel":"sensevoice",)" + fmt::format(kNoLanguageModel, "Local", false, false)},
      {"provider in capitals", user_mode("m", {"GROQ", ""}),
       R"({"voiceProvider":"GROQ","voiceModel":"whisper-large-v3-turbo",)" +
           fmt::format(kNoLanguageModel, "Cloud", false, false)},
      {"polish on, blank instructions", user_mode("m", {}, {}, true, "   "),
       R"({"voiceProvider":"groq","voiceModel":"whisper-large-v3-turbo",)" +
           fmt::format(kNoLanguageModel, "Cloud", true, true)},
      {"polish off, usable model", user_mode("m", {"groq", "whisper-large-v3"}, {"groq", "openai/gpt-oss-20b"}),
       R"({"voiceProvider":"groq","voiceModel":"whisper-large-v3","languageProvider":"groq",)"
       R"("languageModel":"openai/gpt-oss-20b","dataPrivacy":"Cloud","textProcessingActive":false,)"
       R"("improveActive":false,"instructionsActive":false,"contextActive":false,"willCallLlm":false})"},
      {"the maker's cloud", user_mode("m", {"local", "whisper_base"}, {"dikto_cloud", ""}, true, "Tidy."),
       R"({"voiceProvider":"local","voiceModel":"whisper_base","languageProvider":"Dikto Cloud",)"
       R"("languageModel":"Dikto Cloud AI","dataPrivacy":"Local","textProcessingActive":true,)"
       R"("improveActive":true,"instructionsActive":true,"contextActive":false,"willCallLlm":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces all modes, clears the global models so nothing comes from them, and
    // supplies a Groq key and a device token.
    edit([&](AppConfig& s) {
      s.modes = {c.mode};
      s.voice_model = {};
      s.language_model = {};
      s.provider_keys["groq"] = "gsk-test";
      s.device_token = "device-1";
    });
    EXPECT_EQ(h.call("get_effective_stack", R"({"modeId": "m"})"), ok(c.want));
  }
  // The lookup is case-sensitive. The empty event list shows the stack queries change nothing.
  EXPECT_EQ(h.call("get_effective_stack", R"({"modeId": "M"})"), error("Unknown mode id: M"));
  EXPECT_THAT(events(), IsEmpty());
}

// Health reports one entry per stored mode, in order. voice_error and voice_code cover speech
// readiness, and ai_error the language side.
TEST_F(ModeSelection, StackHealthAndBuiltinPrompts) {
  edit([](AppConfig& c) {
    c.modes = {user_mode("plain"), user_mode("polish", {}, {}, true, "Tidy.")};
    c.voice_model = {};
    c.language_model = {};
  });
  const auto missing = h.call("get_modes_stack_health");
  ASSERT_TRUE(missing.ok) << missing.json;
  EXPECT_THAT(missing.json,
              StartsWith(fmt::format(R"([{{"mode_id":"plain","voice_error":"{}","voice_code":"cloud_key_missing",)"
                                     R"("ai_error":null}},{{"mode_id":"polish",)",
                                     kGroqKeyMissing)));
  // With polish on and no language model available, the "polish" mode reports an AI error, while
  // "plain" does not.
  EXPECT_TRUE(Json::parse(missing.json)[1]["ai_error"].is_string());

  // With the key stored, the plain mode's voice fields become null.
  edit([](AppConfig& c) { c.provider_keys["groq"] = "gsk-test"; });
  const auto healthy = h.call("get_modes_stack_health");
  EXPECT_THAT(healthy.json,
              StartsWith(R"([{"mode_id":"plain","voice_error":null,"voice_code":null,"ai_error":null},)"));
  edit([](AppConfig& c) { c.modes.clear(); });
  // No stored modes gives an empty list, not an error.
  EXPECT_EQ(h.call("get_modes_stack_health"), ok("[]"));

  const auto base = h.call("get_builtin_mode_prompt", R"({"modeId": "default"})");
  ASSERT_TRUE(base.ok);
  // The reply is the same text that config::builtin_mode_prompt returns for that id.
  EXPECT_EQ(Json::parse(base.json).get<std::string>(), *config::builtin_mode_prompt("default"));
  // An id that is not a built-in mode, such as this UUID, is refused.
  EXPECT_EQ(h.call("get_builtin_mode_prompt", R"({"modeId": "0b5e1a4e-1c1e-4e53-9a9e-1d1d1d1d1d1d"})"),
            error("Only built-in dictation modes have a default prompt."));
  // A missing modeId fails argument decoding.
  EXPECT_EQ(h.call("get_builtin_mode_prompt", "{}").ok, false);
}

}  // namespace
}  // namespace dikto::commands
