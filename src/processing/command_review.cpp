/*
 * Builds, encodes and shows the command review. new_command_review starts a conversation, and
 * command_review_payload encodes only its latest request and answer as a JSON object.
 * show_command_review raises the overlay and emits that payload. open_review_from_command strings
 * these together for a command's answer, storing the review in the shared slot and the answer as
 * the pending injection before showing it. push_review_turn extends an existing conversation.
 */
#include "processing/command_review.hpp"

#include "core/json/writer.hpp"
#include "hotkey/engine.hpp"
#include "processing/final_delivery.hpp"
#include "processing/labels.hpp"
#include "state/app_state.hpp"
#include "voice_commands/clipboard_placement.hpp"

namespace dikto::processing {

state::CommandReview new_command_review(std::string command_id, std::string command_name, std::string instruction,
                                        std::string result_text, std::optional<std::string> context) {
  state::CommandReview review;
  // The turn takes copies before the strings below are moved into the fields, which would
  // otherwise leave it holding moved-from values.
  review.turns.push_back({instruction, result_text});
  review.command_id = std::move(command_id);
  review.command_name = std::move(command_name);
  review.instruction = std::move(instruction);
  review.result_text = std::move(result_text);
  review.context = std::move(context);
  return review;
}

std::string command_review_payload(const state::CommandReview& review, std::string_view target_app_label) {
  std::string out = "{";
  const auto member = [&out](std::string_view name, std::string_view value) {
    // The comma is added only once the opening brace already has a member after it, so the first
    // name gets none.
    if (out.size() > 1) out += ',';
    json::append_quoted(out, name);
    out += ':';
    json::append_quoted(out, value);
  };
  member("command_id", review.command_id);
  member("command_name", review.command_name);
  member("instruction", review.instruction);
  member("result_text", review.result_text);
  member("target_app_label", target_app_label);
  out += '}';
  return out;
}

void show_command_review(platform::AppHandle app, const std::shared_ptr<state::OverlayService>& overlay,
                         const state::CommandReview& review, std::string_view target_app_label) {
  const std::string payload = command_review_payload(review, target_app_label);
  // Overlay failures are ignored, and without an overlay service the events still go out.
  if (overlay) {
    (void)overlay->show_overlay_inner(false);
    (void)overlay->resize_overlay(state::OverlaySize::Full);
  }
  if (app->window(platform::kOverlayWindow)) {
    if (overlay) overlay->apply_cursor_ignore(false);
    (void)app->emit_to(platform::kOverlayWindow, kCommandReviewReadyEvent, payload);
  }
  (void)app->emit(kCommandReviewReadyEvent, payload);
}

void push_review_turn(state::CommandReview& review, std::string instruction, std::string result_text) {
  // Copies, because the same strings then move into the new turn.
  review.instruction = instruction;
  review.result_text = result_text;
  review.turns.push_back({std::move(instruction), std::move(result_text)});
}

boost::asio::awaitable<void> open_review_from_command(state::AppState& s, const state::ProcessingJob& job,
                                                      const voice_commands::outcome::Review& outcome,
                                                      const std::optional<std::string>& clipboard) {
  const std::string label = app_label_or_your_app_opt(job.target_app_name);
  s.command_notch_open->store(true);
  hotkey::set_escape_cancel_armed(true);
  std::optional<std::string_view> selection;
  // Views of strings that the job and the caller keep alive across the build_context_block call
  // below.
  if (job.selection_text) selection = *job.selection_text;
  std::optional<std::string_view> copied;
  if (clipboard) copied = *clipboard;
  state::CommandReview review =
      new_command_review(outcome.command_id, outcome.command_name, outcome.instruction, outcome.result_text,
                         voice_commands::build_context_block(selection, copied));
  {
    // The lock is held only for the copy; the scope ends before store_pending suspends, and the
    // local review stays for showing.
    auto slot = co_await s.command_review->lock();
    *slot = review;
  }
  const state::PendingInjection pending{job.target_window, outcome.result_text, job.target_app_name, label};
  co_await store_pending(s, pending);
  // Shown last, so a paste started from the shown review finds the pending injection already
  // stored.
  show_command_review(s.app, s.overlay.get(), review, label);
}

}  // namespace dikto::processing
