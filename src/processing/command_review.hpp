#pragma once
// The command review: an answer shown in the overlay's notch, pasted later
// by the front end (retry_pending_injection) or dismissed with Escape.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/window_host.hpp"
#include "state/dictation.hpp"
#include "voice_commands/executor.hpp"
#include "state/overlay.hpp"
#include "state/review_records.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::processing {

inline constexpr std::string_view kCommandReviewReadyEvent = "command-review-ready";
inline constexpr std::string_view kAskCommandId = "builtin-ask-dikto";
inline constexpr std::string_view kAskCommandName = "Hey Dikto (Ask Anything)";

// A review holding exactly one turn, the given request and answer.
state::CommandReview new_command_review(std::string command_id, std::string command_name, std::string instruction,
                                        std::string result_text, std::optional<std::string> context);

// {"command_id", "command_name", "instruction", "result_text", "target_app_label"}.
std::string command_review_payload(const state::CommandReview& review, std::string_view target_app_label);

// Shows the overlay at its Full size and sends "command-review-ready": through
// the overlay window (click-through turned off) when it exists, and to every
// window. What cannot be shown is dropped.
void show_command_review(platform::AppHandle app, const std::shared_ptr<state::OverlayService>& overlay,
                         const state::CommandReview& review, std::string_view target_app_label);

// Appends a turn and makes it the review's latest request and answer.
void push_review_turn(state::CommandReview& review, std::string instruction, std::string result_text);

// A command's answer opens for review: the notch marked open, Escape armed,
// the conversation (with the selection and clipboard as its context) in the
// review slot, the answer waiting as the pending injection, then shown.
boost::asio::awaitable<void> open_review_from_command(state::AppState& s, const state::ProcessingJob& job,
                                                      const voice_commands::outcome::Review& outcome,
                                                      const std::optional<std::string>& clipboard);

}  // namespace dikto::processing
