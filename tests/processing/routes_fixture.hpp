/*
 * Extends the task fixture so a whole transcript route can run against scripts. The language
 * model, the voice-command executor and the refinement chat all answer from the shared ScriptedLlm
 * or from fields the test sets. spoken() scripts the transcription and returns a job aimed at the
 * editor, with OpenAI credentials and keystroke delivery. The executor stub records each match and
 * context, may fire the shared cancel token, and returns command_outcome. A test therefore sets
 * that field before the run that reaches a command.
 */
#pragma once
// The processing task with a language model, a voice-command executor, a
// refinement model and a decision that answer from scripts: what the routes
// of a transcript do, from the spoken words to the overlay, the history and
// the target window.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/builtin_commands.hpp"
#include "processing/scripted_llm.hpp"
#include "processing/task_fixture.hpp"
#include "voice_commands/executor.hpp"

namespace dikto::processing::testing {

namespace vc = voice_commands;
namespace typesafe = modes::decision::typesafe;

class RoutesTest : public TaskTest {
 protected:
  RoutesTest() {
    deps->llm = llm;
    // The model shares the token that each spoken() job carries, so a single cancel() reaches
    // both.
    llm->cancel_token = cancel;
    deps->run_voice_command = [this](platform::AppHandle, vc::VoiceCommandMatch match, const config::AppConfig&,
                                     vc::CommandContext context,
                                     vc::ExecutorOptions) -> boost::asio::awaitable<vc::VoiceCommandOutcome> {
      ran.push_back(match);
      contexts.push_back(context);
      if (cancel_in_command) cancel.cancel();
      co_return command_outcome;
    };
    // Ignores the credentials and progress context it is given and calls the scripted model with
    // fixed values, so refinement requests show up in llm->requests().
    deps->refine_chat = [this](config::ModelCredentials, std::string system, std::string user,
                               llm::NotchProgressContext) -> boost::asio::awaitable<Result<llm::PlainTextCompletion>> {
      co_return co_await llm->complete_plain_text("openai", "sk-test", "gpt-4o-mini", std::move(system),
                                                 std::move(user));
    };
  }

  // A dictation of `spoken` into the editor, with an OpenAI key and model.
  state::ProcessingJob spoken(std::string text) {
    // The transcription answers after 2000 ms of the fixture clock.
    script({answer(std::move(text), std::chrono::milliseconds(2000))});
    state::ProcessingJob j = job();
    j.cancel = cancel;
    j.settings.language_model = {"openai", "gpt-4o-mini"};
    j.settings.provider_keys["openai"] = "sk-test";
    // Per-app rules are cleared and keystrokes forced, so no rule changes how text reaches the
    // editor.
    j.settings.formatting.app_injection_rules.clear();
    j.settings.formatting.injection_method = config::InjectionMethod::Keystrokes;
    for (config::DictationMode& m : j.settings.modes) {
      // Polishing is off for the default mode, so plain dictation arrives as spoken unless a test
      // turns it back on.
      if (m.id == "default") m.improve_enabled = false;
    }
    return j;
  }

  // Returns a pointer into c.commands, or null when no item has the id; a push_back may invalidate
  // it, so look it up again afterwards.
  static config::VoiceCommandItem* command(config::AppConfig& c, std::string_view id) {
    for (config::VoiceCommandItem& item : c.commands) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }

  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : app.pages->events()) {
      if (e.event == name) out.push_back(e.payload);
    }
    return out;
  }

  // Counts key-downs only; releases carry kSynthKeyUp and are skipped, so one press counts once.
  std::size_t keys(std::uint32_t vk) {
    const auto sent = kb->sent();
    return std::count_if(sent.begin(), sent.end(), [vk](const platform::SynthKey& k) {
      return k.vk == vk && !(k.flags & platform::kSynthKeyUp);
    });
  }

  CancellationToken cancel;
  std::shared_ptr<ScriptedLlm> llm = std::make_shared<ScriptedLlm>(clock);
  // Returned by the executor stub when a test sets no other outcome.
  vc::VoiceCommandOutcome command_outcome = vc::outcome::Done{"done", std::nullopt};
  bool cancel_in_command = false;
  std::vector<vc::VoiceCommandMatch> ran;
  std::vector<vc::CommandContext> contexts;
};

// Key code that keys() looks for when a test counts Return presses.
inline constexpr std::uint32_t kReturnKey = 0x0D;

}  // namespace dikto::processing::testing
