#pragma once
// Carrying out a matched voice command: its action runs once (a note, a
// search, a website, a copy, a key, a model's answer, a webhook) and the
// outcome says what is left for the caller: nothing, a text to insert, an
// error to show, or a result for the review window.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "core/async/waits.hpp"
#include "core/http/http.hpp"
#include "core/time.hpp"
#include "platform/window_host.hpp"
#include "voice_commands/matching.hpp"

namespace dikto::voice_commands {

// The language-model call behind a result.
struct LlmCallInfo {
  std::string provider;
  std::string model;
  std::uint32_t llm_ms = 0;  // from the complete prompt to the answer, at least 1
  bool operator==(const LlmCallInfo&) const = default;
};

namespace outcome {
// Finished: the executor has shown the status.
struct Done {
  std::string status;
  std::optional<LlmCallInfo> llm;
  bool operator==(const Done&) const = default;
};
// Deliver `text` into the focused application, in place of the selection
// when `replaces_selection`.
struct Insert {
  std::string text;
  std::string status;
  bool replaces_selection = false;
  std::optional<LlmCallInfo> llm;
  bool operator==(const Insert&) const = default;
};
// Nothing was delivered; show the message as an error.
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
// Open the review window with the result.
struct Review {
  std::string command_id;
  std::string command_name;
  std::string instruction;
  std::string result_text;
  std::optional<LlmCallInfo> llm;
  bool operator==(const Review&) const = default;
};
}  // namespace outcome

using VoiceCommandOutcome = std::variant<outcome::Done, outcome::Insert, outcome::Failed, outcome::Review>;

// What was captured around the dictation. Texts blank after trimming count
// as absent.
struct CommandContext {
  std::optional<std::string> selection;
  std::optional<std::string> clipboard;
  std::optional<std::string> app_name;
  std::optional<std::string> page_text;  // text of the foreground window
  std::optional<std::string> browser_url;
  bool sensitive = false;  // the foreground application is a sensitive one
};

// The clocks and limits of a run (tests fix them).
struct ExecutorOptions {
  // The date line of the assistant's prompts and the webhook's timestamp.
  const time::Clock* clock = &time::system_clock();
  // The streamed answer's progress throttle.
  async::Waits* waits = &async::real_waits();
  http::Millis webhook_timeout{15000};
};

// The command's delivery, with inherit_global resolved through the settings
// (never inherit_global).
config::CommandDeliveryMode effective_delivery(const config::VoiceCommandItem& command,
                                               const config::AppConfig& settings);

// The text the command acts on: the trimmed payload after a trigger, else
// (a command chosen by the decision step) the content cut from the payload.
std::string command_speech(const VoiceCommandMatch& match);

// Runs the command's action. The settings are the dictation's snapshot.
// Only the assistant and the webhook suspend; the others finish at once.
boost::asio::awaitable<VoiceCommandOutcome> run_voice_command(platform::AppHandle app, VoiceCommandMatch match,
                                                              const config::AppConfig& settings,
                                                              CommandContext context, ExecutorOptions options = {});

}  // namespace dikto::voice_commands
