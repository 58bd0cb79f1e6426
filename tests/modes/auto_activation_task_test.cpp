/*
 * Drives AutoActivationPass end to end on a simulated desktop through the TestApp fixture, whose
 * runtime, state, pages and desktop every test shares. run_pass spawns the pass on the app runtime
 * and blocks on its future, so each pass finishes before anything is checked. The services are
 * copied from the defaults, and voice readiness and the app-class question are replaced by fixture
 * hooks driven by not_ready and decision_body. Results are read from page events, overlay notes,
 * config.json on disk and the auto_activate_active flag; events() and overlay->take() each consume
 * what they return.
 */
#include "modes/auto_activation_task.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/runtime.hpp"
#include "platform/sim/sim_ui_tree.hpp"
#include "state/app_state.hpp"
#include "state/quiet_overlay.hpp"
#include "state/test_app.hpp"
#include "stt/temp_data_dir.hpp"
#include "support/log_capture.hpp"

namespace dikto::modes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using config::AppConfig;
using config::PatternType;

// Returns an awaitable that completes at once with the given body, so the stubbed decision
// question yields the scripted reply without any request being made.
boost::asio::awaitable<std::expected<std::string, std::string>> scripted(std::expected<std::string, std::string> body) {
  co_return body;
}

// A decision reply with one choice answer under "app_class"; the model "m7" is what the class test
// later finds in the logs.
std::string class_reply(std::string_view choice, double confidence) {
  return nlohmann::json{{"model", "m7"},
                        {"answers", {{"app_class", {{"type", "choice"}, {"choice", choice}, {"confidence", confidence}}}}}}
      .dump();
}

// A rule defaults to a process-name pattern that applies on any system.
config::AutoActivateRule rule(std::string pattern, PatternType type = PatternType::ProcessName,
                              config::AutoActivateOs os = config::AutoActivateOs::any) {
  return {.app_pattern = std::move(pattern), .pattern_type = type, .os = os};
}

class AutoActivationPassTest : public ::testing::Test {
 protected:
  // The pass and the test hold the same services pointer, and the desktop starts with four
  // windows: notes, mail, a sensitive application, and the notepad process kept for later windows.
  AutoActivationPassTest() {
    t.state->overlay.install(overlay);
    auto s = std::make_shared<AutoActivationServices>(*default_auto_activation_services(t.app->runtime(), data.dir()));
    // A mode counts as ready unless a test has put its id into not_ready.
    s->voice_ready = [this](const AppConfig&, const config::DictationMode& mode) {
      return !not_ready.contains(mode.id);
    };
    // Records each question as "label | title"; mu guards asked because the hook runs inside the
    // pass on the runtime.
    s->ask_app_class = [this](decision::typesafe::DecideTarget, std::string label, std::string title) {
      std::lock_guard lock(mu);
      asked.push_back(label + " | " + title);
      return scripted(decision_body);
    };
    services = s;
    pass.emplace(services);
    // Dictation is switched on, since with it off a pass neither switches nor touches the overlay.
    edit([](AppConfig& c) { c.dictation_enabled = true; });

    // The process id is kept so that notepad_window can add further windows of the same process
    // with new titles.
    notepad_pid = t.desktop->add_process("C:\\Windows\\notepad.exe");
    notepad = notepad_window("notes.txt - Notepad");
    outlook = add_app("C:\\Office\\OUTLOOK.EXE", "Inbox - Outlook");
    keepass = add_app("C:\\Apps\\KeePass.exe", "Vault - KeePass");
  }

  platform::WindowHandle notepad_window(std::string title) {
    return t.desktop->add_window(notepad_pid, {.class_name = "App", .title = std::move(title)});
  }
  platform::WindowHandle add_app(std::string image, std::string title) {
    const auto pid = t.desktop->add_process(std::move(image));
    return t.desktop->add_window(pid, {.class_name = "App", .title = std::move(title)});
  }

  // The change runs under the settings lock on the in-memory config only; nothing is saved to
  // disk.
  void edit(const std::function<void(AppConfig&)>& change) {
    auto store = t.state->config->lock_blocking();
    change(store->config);
  }
  // A copy, so a later pass cannot change what a test has already read.
  AppConfig settings() { return config::clone_app_config(t.state->config->lock_blocking()->config); }
  config::DictationMode& mode(AppConfig& c, std::string_view id) {
    return *std::ranges::find(c.modes, id, &config::DictationMode::id);
  }
  // Decisions may be asked: a device token and a loopback service.
  void allow_decisions() {
    edit([](AppConfig& c) {
      c.decision_features.smart_auto_switch = true;
      c.device_token = "device-1";
      c.recipe_library_url = "http://127.0.0.1:9";
    });
  }

  // Blocks the test thread until one pass has finished on the runtime.
  void run_pass() { t.app->runtime().spawn_future(pass->run(*t.state)).get(); }
  void in_front(platform::WindowHandle window) {
    t.desktop->activate(window);
    run_pass();
  }

  // The switch events since the last call, with their payloads.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : t.pages->events()) {
      out.push_back(e.event == "settings_updated" ? e.event : e.event + " " + e.payload);
    }
    t.pages->clear();
    return out;
  }
  // Reads the saved file rather than memory, showing that the switch was stored.
  std::string stored_active_id() {
    std::ifstream f(t.dir.path() / "config.json");
    return nlohmann::json::parse(f).at("active_mode_id");
  }
  bool auto_activated() { return t.state->auto_activate_active->load(); }

  state::testing::TestApp t;
  stt::testing::TempDataDir data;
  std::shared_ptr<state::testing::NotedOverlay> overlay = std::make_shared<state::testing::NotedOverlay>();
  std::shared_ptr<const AutoActivationServices> services;
  std::optional<AutoActivationPass> pass;
  std::set<std::string> not_ready;
  std::mutex mu;
  std::expected<std::string, std::string> decision_body = std::unexpected(std::string("no decision"));
  std::vector<std::string> asked;
  std::uint32_t notepad_pid = 0;
  platform::WindowHandle notepad = 0, outlook = 0, keepass = 0;
};

TEST_F(AutoActivationPassTest, RuleSwitchThenReturnToTheUsersMode) {
  edit([&](AppConfig& c) {
    mode(c, "email").auto_activate_rules = {rule("outlook")};
    c.default_mode_id = "notes";
    c.active_mode_id = "notes";
  });
  // The rule matches OUTLOOK.EXE, and triggered_by_app reports the image name in lower case.
  in_front(outlook);
  EXPECT_THAT(events(), ElementsAre("settings_updated", R"(mode-changed "email")",
                                    R"(auto-activate-switched {"mode_name":"Email","triggered_by_app":"outlook.exe","is_restore":false})"));
  // A switch first resets the overlay, then peeks the toast text.
  EXPECT_THAT(overlay->take(), ElementsAre("reset", "peek Mode: Email"));
  EXPECT_TRUE(auto_activated());
  EXPECT_EQ(stored_active_id(), "email");
  EXPECT_EQ(settings().default_mode_id, "notes");  // the user's choice is kept

  // The same window in front again raises no event.
  in_front(outlook);  // still in front: nothing more
  EXPECT_THAT(events(), IsEmpty());

  in_front(notepad);
  EXPECT_THAT(events(), ElementsAre("settings_updated", R"(mode-changed "notes")",
                                    R"(auto-activate-switched {"mode_name":"Notes","triggered_by_app":null,"is_restore":true})"));
  EXPECT_THAT(overlay->take(), ElementsAre("reset", "peek Restored: Notes"));
  EXPECT_FALSE(auto_activated());

  // A default naming no mode returns to "default", shown as "Plain".
  in_front(outlook);
  events();
  // With the default naming no mode, the return goes to "default", whose name is "Plain".
  edit([](AppConfig& c) { c.default_mode_id = "gone"; });
  in_front(notepad);
  EXPECT_THAT(events(), ElementsAre("settings_updated", R"(mode-changed "default")",
                                    R"(auto-activate-switched {"mode_name":"Plain","triggered_by_app":null,"is_restore":true})"));
}

TEST_F(AutoActivationPassTest, WhatARuleMatchDoesBesidesSwitching) {
  // The rule's mode already active: the flag is set, nothing is announced.
  edit([&](AppConfig& c) {
    mode(c, "email").auto_activate_rules = {rule("outlook")};
    mode(c, "coding").auto_activate_rules = {rule("Notepad$", PatternType::WindowTitle)};
    c.active_mode_id = "email";
  });
  // The rule's mode is already active, so only the flag is raised.
  in_front(outlook);
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_TRUE(auto_activated());

  // The rule's mode cannot run: no switch, the overlay shows its idle look.
  not_ready = {"coding"};
  // The title rule for "coding" matches, but that mode is not ready, so the overlay is only reset
  // and email stays active.
  in_front(notepad);
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(overlay->take(), ElementsAre("reset"));
  EXPECT_EQ(settings().active_mode_id, "email");

  // The return's mode cannot run: the flag goes, the overlay is reset.
  not_ready = {"coding", "default"};
  // No rule matches and the return target "default" is not ready, so the flag is cleared without a
  // switch.
  in_front(keepass);
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_FALSE(auto_activated());
  EXPECT_EQ(settings().active_mode_id, "email");

  // A recording keeps the overlay as it is.
  t.state->is_recording->store(true);
  overlay->take();
  in_front(notepad);
  EXPECT_THAT(overlay->take(), IsEmpty());
}

TEST_F(AutoActivationPassTest, AnInvalidPatternIsWarnedAboutOncePerText) {
  dikto::testing::LogCapture logs(log::Level::Warn);
  edit([&](AppConfig& c) {
    mode(c, "email").auto_activate_rules = {rule("(unclosed"), rule("outlook")};
    mode(c, "notes").auto_activate_rules = {rule("(unclosed")};
  });
  // The same malformed text appears in two modes, yet four passes give one warning, since warnings
  // are kept per pattern text.
  for (int i = 0; i < 4; ++i) in_front(notepad);
  std::size_t warnings = 0;
  for (const auto& m : logs.messages()) warnings += m.starts_with("Auto-activate invalid regex pattern: ");
  EXPECT_EQ(warnings, 1U);
  // The valid rule after the malformed one in the same mode still switches.
  in_front(outlook);  // the next rule still applies
  EXPECT_EQ(settings().active_mode_id, "email");
}

TEST_F(AutoActivationPassTest, ClassSwitchFromTheDecisionService) {
  dikto::testing::LogCapture logs(log::Level::Info);
  allow_decisions();
  struct Case {
    std::string choice;
    double confidence;
    bool removed_coding;
    bool switches;
  };
  // The only switching case comes last, so its switch is still in place for the checks after the
  // loop.
  const Case cases[] = {
      {"code", 0.41, false, false}, {"code", 0.42, true, false}, {"browser", 0.9, false, false},
      {"keep_current", 0.9, false, false}, {"code", 0.42, false, true},
  };
  int title = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice + " " + std::to_string(c.confidence));
    edit([&](AppConfig& s) {
      s.removed_builtin_ids = c.removed_coding ? std::vector<std::string>{"coding"} : std::vector<std::string>{};
    });
    decision_body = class_reply(c.choice, c.confidence);
    // A new title is a new application to ask about.
    in_front(notepad_window("file" + std::to_string(++title) + ".cpp - Notepad"));
    if (!c.switches) {
      EXPECT_THAT(events(), IsEmpty());
      continue;
    }
    // A class switch announces mode-changed but no auto-activate-switched event.
    EXPECT_THAT(events(), ElementsAre("settings_updated", R"(mode-changed "coding")"));
    EXPECT_THAT(overlay->take(), ElementsAre("reset", "peek Switched: Coding"));
  }
  EXPECT_EQ(asked.size(), 5U);
  EXPECT_EQ(asked.front(), "notepad.exe | file1.cpp - Notepad");
  EXPECT_TRUE(logs.contains("dikto-decide app-class model=m7"));

  // The switch holds while that application stays in front, whatever its title.
  in_front(notepad_window("other.cpp - Notepad"));
  in_front(notepad);
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(asked.size(), 5U);
  // Another application: back to the user's mode.
  decision_body = class_reply("keep_current", 0.9);
  // Another application in front returns to "default", shown as "Plain", even though its own
  // answer is keep_current.
  in_front(outlook);
  EXPECT_THAT(events(), ElementsAre("settings_updated", R"(mode-changed "default")",
                                    R"(auto-activate-switched {"mode_name":"Plain","triggered_by_app":null,"is_restore":true})"));
}

TEST_F(AutoActivationPassTest, ClassQuestionsAreAskedOncePerApplicationAndNeverForASensitiveOne) {
  allow_decisions();
  // A failing reply: the same window twice still gives one question.
  decision_body = std::unexpected(std::string("decide status 529 <unknown status code>"));
  in_front(notepad);
  in_front(notepad);
  EXPECT_THAT(asked, ElementsAre("notepad.exe | notes.txt - Notepad"));
  in_front(keepass);  // sensitive: never asked about
  EXPECT_EQ(asked.size(), 1U);
  // With smart switching off, no question is asked for a new application.
  edit([](AppConfig& c) { c.decision_features.smart_auto_switch = false; });
  in_front(outlook);
  EXPECT_EQ(asked.size(), 1U);
  EXPECT_THAT(events(), IsEmpty());
}

// Each case builds its own pass over a fresh data folder, so local model readiness differs per
// case.
TEST_F(AutoActivationPassTest, SensitiveApplicationNotice) {
  struct Case {
    bool local_model;
    bool recording;
    std::vector<std::string> entering;
  };
  const Case cases[] = {
      {true, false, {"state SensitiveAppPeek"}},
      {true, true, {"state SensitiveAppPeek"}},
      {false, false, {"reset"}},
      {false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.local_model << c.recording);
    stt::testing::TempDataDir folder;
    // Installing a model and its runtime makes local_model_ready report true for this folder.
    if (c.local_model) {
      folder.install_model("whisper_base");
      folder.install_runtime_for("whisper_base");
    }
    // Only local_model_ready comes from the new folder's defaults; the fixture's other hooks are
    // kept.
    auto s = std::make_shared<AutoActivationServices>(*services);
    s->local_model_ready = default_auto_activation_services(t.app->runtime(), folder.dir())->local_model_ready;
    AutoActivationPass own(s);
    t.state->is_recording->store(c.recording);
    auto run = [&] { t.app->runtime().spawn_future(own.run(*t.state)).get(); };
    t.desktop->activate(keepass);
    run();
    EXPECT_EQ(overlay->take(), c.entering);
    // Staying in the sensitive application adds no further overlay note.
    run();  // still in it: nothing more
    EXPECT_THAT(overlay->take(), IsEmpty());
    t.desktop->activate(notepad);
    run();
    // Leaving resets the overlay unless a recording is running.
    EXPECT_EQ(overlay->take(), c.recording ? std::vector<std::string>{} : std::vector<std::string>{"reset"});
  }
}

TEST_F(AutoActivationPassTest, DictationOffOrRunning) {
  edit([&](AppConfig& c) {
    mode(c, "email").auto_activate_rules = {rule("outlook")};
    c.dictation_enabled = false;
  });
  // With dictation off, neither the sensitive application nor a matching rule has any effect.
  in_front(keepass);
  in_front(outlook);
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(overlay->take(), IsEmpty());

  // During a dictation nothing switches; a sensitive application in front
  // raises the flag, and leaving it does not lower it again.
  edit([](AppConfig& c) { c.dictation_enabled = true; });
  *t.state->audio_state->lock_blocking() = state::AudioState::Recording;
  in_front(notepad);
  EXPECT_FALSE(t.state->target_is_sensitive->load());
  in_front(keepass);
  EXPECT_TRUE(t.state->target_is_sensitive->load());
  in_front(outlook);
  EXPECT_TRUE(t.state->target_is_sensitive->load());
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(overlay->take(), IsEmpty());
  EXPECT_EQ(settings().active_mode_id, "default");
}

TEST_F(AutoActivationPassTest, ABusySettingsLockEndsThePass) {
  edit([&](AppConfig& c) { mode(c, "email").auto_activate_rules = {rule("outlook")}; });
  t.desktop->activate(outlook);
  {
    auto held = t.state->config->lock_blocking();
    // The pass ends without switching instead of waiting; had it waited, get() would never return
    // while the lock is held here.
    run_pass();
  }
  EXPECT_THAT(events(), IsEmpty());
  // The next pass, with the lock free, makes the switch.
  run_pass();
  EXPECT_EQ(settings().active_mode_id, "email");
}

TEST_F(AutoActivationPassTest, AFailedSaveIsRetriedAtTheNextPass) {
  edit([&](AppConfig& c) { mode(c, "email").auto_activate_rules = {rule("outlook")}; });
  in_front(outlook);
  events();
  overlay->take();
  const auto path = t.state->config->lock_blocking()->path;
  std::ofstream(t.dir.path() / "plain-file") << "x";
  // A config path below a plain file makes every save fail.
  t.state->config->lock_blocking()->path = t.dir.path() / "plain-file" / "config.json";

  // An unsaved return changes nothing: no events, no overlay note, the flag stays up and email
  // stays active.
  in_front(notepad);  // the return cannot be saved: nothing changes
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(overlay->take(), IsEmpty());
  EXPECT_TRUE(auto_activated());
  EXPECT_EQ(settings().active_mode_id, "email");

  t.state->config->lock_blocking()->path = path;
  // With the path restored, the next pass retries the return and saves "default".
  in_front(notepad);
  EXPECT_THAT(events(), ElementsAre("settings_updated", R"(mode-changed "default")",
                                    R"(auto-activate-switched {"mode_name":"Plain","triggered_by_app":null,"is_restore":true})"));
  EXPECT_FALSE(auto_activated());
  EXPECT_EQ(stored_active_id(), "default");
}

TEST_F(AutoActivationPassTest, BrowserAddressRuleMatchesTheHost) {
  auto tree = platform::sim::SimUiTree::create(async::shared_real_waits());
  // The state now builds UI automation from this tree, so the pass reads the address from the
  // omnibox element.
  t.state->make_ui_automation = tree->factory();
  const auto browser = add_app("C:\\Chrome\\chrome.exe", "Pull requests - Chrome");
  const auto root = tree->add(0, {.name = "Browser", .class_name = "Chrome_WidgetWin_1"});
  tree->set_window_element(browser, root);
  // The mixed-case address value still matches the lower-case host pattern.
  tree->add(root, {.automation_id = "omnibox", .value = "GitHub.com/x"});
  edit([&](AppConfig& c) { mode(c, "coding").auto_activate_rules = {rule(R"(github\.com)", PatternType::BrowserUrl)}; });

  in_front(notepad);  // not a browser: no match
  EXPECT_EQ(settings().active_mode_id, "default");
  in_front(browser);
  EXPECT_THAT(events(), ElementsAre("settings_updated", R"(mode-changed "coding")",
                                    R"(auto-activate-switched {"mode_name":"Coding","triggered_by_app":"chrome.exe","is_restore":false})"));
}

TEST_F(AutoActivationPassTest, ReconcilingAManualChoice) {
  edit([&](AppConfig& c) { mode(c, "email").auto_activate_rules = {rule("outlook")}; });
  auto reconcile = [&](std::string id) {
    t.app->runtime()
        .spawn_future(reconcile_auto_activate_after_manual_change(*t.state, std::move(id), services->waits))
        .get();
  };
  // With no window in front, reconciling leaves the flag down.
  reconcile("email");  // nothing in front
  EXPECT_FALSE(auto_activated());
  t.desktop->activate(outlook);
  // A manual choice equal to the foreground rule's mode raises the flag, so a return follows once
  // that application leaves.
  reconcile("email");  // exactly the rule's mode: the return follows later
  EXPECT_TRUE(auto_activated());
  {
    auto held = t.state->config->lock_blocking();
    // With the settings lock held, reconciling returns without changing the flag.
    reconcile("notes");  // settings busy: unchanged
  }
  EXPECT_TRUE(auto_activated());
  // A manual choice other than the rule's mode lowers the flag.
  reconcile("notes");
  EXPECT_FALSE(auto_activated());
}

}  // namespace
}  // namespace dikto::modes
