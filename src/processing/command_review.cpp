#include "processing/command_review.hpp"

#include "core/json/writer.hpp"

namespace dikto::processing {

state::CommandReview new_command_review(std::string command_id, std::string command_name, std::string instruction,
                                        std::string result_text, std::optional<std::string> context) {
  state::CommandReview review;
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
  if (overlay) {
    (void)overlay->show_overlay_inner(false);
    (void)overlay->resize_overlay(state::OverlaySize::Full, std::nullopt);
  }
  if (app->window(platform::kOverlayWindow)) {
    if (overlay) overlay->apply_cursor_ignore(false);
    (void)app->emit_to(platform::kOverlayWindow, kCommandReviewReadyEvent, payload);
  }
  (void)app->emit(kCommandReviewReadyEvent, payload);
}

}  // namespace dikto::processing
