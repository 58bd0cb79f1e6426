/*
 * Test support for the voice-command executor: gtest printers for the outcome types, an overlay
 * that records statuses, a helper that runs python3, and ExecutorFixture, which installs the sim
 * parts into a TestApp. run() wraps a command with its trigger and payload and runs
 * run_voice_command on the app's runtime. It passes the fixture's copy of the settings, the given
 * context and the fixed clock, then blocks for the outcome. Tests then inspect the overlay, opener
 * and notifier, and the key log of the window.
 */
#pragma once
// An application over the sim desktop for the executor's tests: its overlay
// records what the pill is told, the opener what it opens, the notifier what
// it shows; keys go to a sim keyboard whose foreground window logs them.
// Python reads what the tests leave behind (data.db, request bodies).

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_notifier.hpp"
#include "platform/sim/sim_shell.hpp"
#include "state/quiet_overlay.hpp"
#include "state/test_app.hpp"
#include "support/audio_tools.hpp"
#include "support/stream_server.hpp"
#include "voice_commands/executor.hpp"

namespace dikto::voice_commands::outcome {

// Readable outcomes in test failures.
inline std::string llm_text(const std::optional<LlmCallInfo>& l) {
  // Adds provider, model and milliseconds only when the outcome carries LLM call information;
  // otherwise adds nothing.
  return l ? " llm=" + l->provider + "/" + l->model + "/" + std::to_string(l->llm_ms) : std::string();
}
// gtest looks up PrintTo in the namespace of the printed type, which is why these live in outcome.
inline void PrintTo(const Done& d, std::ostream* os) { *os << "Done{" << d.status << llm_text(d.llm) << "}"; }
inline void PrintTo(const Insert& i, std::ostream* os) {
  *os << "Insert{" << i.text << " | " << i.status << (i.replaces_selection ? " replaces" : "") << llm_text(i.llm)
      << "}";
}
inline void PrintTo(const Failed& f, std::ostream* os) { *os << "Failed{" << f.message << "}"; }
inline void PrintTo(const Review& r, std::ostream* os) {
  *os << "Review{" << r.command_id << " | " << r.instruction << " | " << r.result_text << llm_text(r.llm) << "}";
}

}  // namespace dikto::voice_commands::outcome

namespace dikto::voice_commands::testing {

class StatusRecord final : public state::testing::QuietOverlay {
 public:
  void set_overlay_state(state::OverlayState s) override {
    std::lock_guard lock(mu_);
    // Status messages are recorded by their text, and any other overlay state by its kind name. A
    // status that carries a highlight fails the test.
    if (const auto* status = std::get_if<state::overlay_state::Status>(&s)) {
      EXPECT_FALSE(status->highlight.has_value());
      statuses_.push_back(status->message);
    } else {
      statuses_.push_back(std::string(state::overlay_state_kind(s)));
    }
  }
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mu_);
    return statuses_;
  }

 private:
  // Guards statuses_ between set_overlay_state and statuses(). statuses() returns a copy, so
  // callers read it without holding the lock.
  mutable std::mutex mu_;
  std::vector<std::string> statuses_;
};

// Runs python3 with the script and arguments; its standard output (and
// errors), or none when it failed.
inline std::optional<std::string> python(const std::string& script, std::vector<std::string> args = {}) {
  dikto::testing::TempDir out;
  const std::string log = (out.path() / "out").string();
  std::vector<std::string> argv = {dikto::testing::python3(), "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  // Output goes to a log inside out, a temporary folder removed on return, so the text is read
  // before then.
  const int rc = test_audio::run_to_log(argv, log);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // A nonzero exit also fails the current test, with the output in the message.
  if (rc != 0) {
    ADD_FAILURE() << "python failed: " << text.str();
    return std::nullopt;
  }
  return text.str();
}

class ExecutorFixture : public ::testing::Test {
 protected:
  ExecutorFixture() {
    app.state->overlay.install(overlay);
    app.app->manage(std::shared_ptr<platform::Opener>(opener));
    app.app->manage(std::shared_ptr<platform::Notifier>(notifier));
    // The factory holds a copy of the keyboard pointer, so each synthesizer comes from the
    // fixture's sim keyboard. A test may replace the factory to make it fail.
    app.state->make_key_synth = [kb = keyboard]() -> Result<std::shared_ptr<platform::KeySynth>> {
      return kb->synth();
    };
    // The editor window is brought to the foreground, so synthesized keys land in it and
    // keys_received() can pick them out.
    window = desktop->add_window(desktop->add_process("editor.exe"), {.class_name = "Edit", .title = "Draft"});
    desktop->activate(window);
    // A copy: tests change it freely and pass it to each run without touching the app's stored
    // config.
    settings = config::clone_app_config(app.state->config->lock_blocking()->config);
  }
  // Clears any endpoint overrides a test set, so none carries into the next test.
  ~ExecutorFixture() override { http::reset_endpoints(); }

  VoiceCommandOutcome run(const config::VoiceCommandItem& command, std::string trigger, std::string payload,
                          CommandContext context = {}) {
    VoiceCommandMatch match{command, std::move(trigger), std::move(payload)};
    return app.app->runtime()
        .spawn_future(run_voice_command(*app.app, std::move(match), settings, std::move(context), options))
        .get();
  }
  std::vector<std::string> keys_received() const {
    std::vector<std::string> keys;
    // Keeps only the fixture window's events, each written as "+vk" for key down or "-vk" for key
    // up.
    for (const auto& record : desktop->key_log()) {
      if (record.window != window) continue;
      keys.push_back((record.event.is_down ? "+" : "-") + std::to_string(record.event.vk));
    }
    return keys;
  }

  state::testing::TestApp app;
  std::shared_ptr<StatusRecord> overlay = std::make_shared<StatusRecord>();
  std::shared_ptr<platform::sim::SimOpener> opener = std::make_shared<platform::sim::SimOpener>();
  std::shared_ptr<platform::SimNotifier> notifier = std::make_shared<platform::SimNotifier>();
  std::shared_ptr<platform::sim::SimKeyboard> keyboard = platform::sim::SimKeyboard::create();
  std::shared_ptr<platform::sim::SimDesktop> desktop = platform::sim::SimDesktop::create(keyboard);
  platform::WindowHandle window = 0;
  config::AppConfig settings;
  time::FixedClock clock{time::Instant{1772600767, 0}, 3600, "Europe/Paris"};
  ExecutorOptions options{.clock = &clock};
};

inline config::VoiceCommandItem command_of(config::CommandActionSpec action, std::string name = "Mine") {
  config::VoiceCommandItem c;
  // Every command built here shares the id cmd-1 and the trigger "do it". The name appears in
  // statuses such as "Mine: sent".
  c.id = "cmd-1";
  c.name = std::move(name);
  c.triggers = {"do it"};
  c.action = std::move(action);
  return c;
}

}  // namespace dikto::voice_commands::testing
