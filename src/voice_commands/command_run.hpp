#pragma once
// One run of a voice command as its network-bound branches (the assistant,
// the webhook) see it, and the delivery of their result by the command's mode.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "voice_commands/executor.hpp"

namespace dikto::voice_commands {

struct CommandRun {
  platform::AppHandle app;
  const config::VoiceCommandItem& command;
  std::string trigger;
  std::string speech;
  const config::AppConfig& settings;
  CommandContext context;  // trimmed, blank texts absent
  config::CommandDeliveryMode mode;
  ExecutorOptions options;

  std::string status(std::string_view suffix) const { return command.name + std::string(suffix); }
};

// A result by the run's mode: inserted (status ": done"), for review, copied
// (": copied") or dropped (`silent_suffix`).
VoiceCommandOutcome deliver_result(const CommandRun& run, std::string text, std::string instruction,
                                   std::optional<LlmCallInfo> llm, bool replaces_selection,
                                   std::string_view silent_suffix);

boost::asio::awaitable<VoiceCommandOutcome> run_assistant(const CommandRun& run, const config::AiPromptAction& action);
boost::asio::awaitable<VoiceCommandOutcome> run_webhook(const CommandRun& run, const config::WebhookAction& action);

}  // namespace dikto::voice_commands
