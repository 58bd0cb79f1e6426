#pragma once
// The surroundings of one dictation, read once after routing. Plain dictation
// reads what its mode asks for (application, focused field, clipboard,
// selection, date and time); a voice command reads what the command needs
// (the clipboard, the application, the text on screen for a request about
// it, a browser's address). The accessibility reads block for up to their
// time limits, so they run as one job on the runtime's pool for blocking
// work while the task waits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "delivery/context.hpp"
#include "processing/process_dictation.hpp"
#include "voice_commands/executor.hpp"

namespace dikto::processing {

struct DictationContext {
  delivery::ContextSnapshot snapshot;
  config::AppContentDepth depth = config::AppContentDepth::off;
  // Present (even 0) whenever the capture ran; absent after a skip.
  std::optional<std::uint32_t> context_ms;
  std::vector<std::string> sources;  // what the success state shows
  std::optional<std::string> label;  // "Reading <app>"
  bool active = false;
  // The entry's context_sources column.
  std::optional<std::string> sources_json;
};

// The mode's context for a plain dictation.
boost::asio::awaitable<DictationContext> dictation_context(std::shared_ptr<state::AppState> app, ProcessingDeps& deps,
                                                           const state::ProcessingJob& job,
                                                           const config::DictationMode& mode);

struct CommandContextRequest {
  const voice_commands::VoiceCommandMatch& match;
  std::string instruction;  // the command's content, else the utterance
  std::string utterance;
  std::string target_app_label;
  bool use_review_window = false;
};

struct GatheredCommandContext {
  voice_commands::CommandContext context;
  // The command context's time, absent when nothing was read.
  std::optional<std::uint32_t> context_ms;
};

// The command's context; opens the review notch first ("Reading
// surroundings…") when the result goes to the review window.
boost::asio::awaitable<GatheredCommandContext> command_context(std::shared_ptr<state::AppState> app,
                                                               ProcessingDeps& deps, const state::ProcessingJob& job,
                                                               const CommandContextRequest& request);

}  // namespace dikto::processing
