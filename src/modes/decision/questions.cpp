/*
 * Builds the JSON request bodies for the decision service and reads one kind of reply. Each body
 * pairs a `state` object, which holds the inputs being judged, with a `questions` object keyed by
 * question id. body_of joins the two and adds the fixed model name, and noul_set turns a list of
 * NoulQuestion rows into yes/no entries with their two criteria texts. fidelity_check runs the
 * settings gate, decide_target, decide, parse_decide_response and fidelity_flag_from in that
 * order, and gives false at the first step that yields nothing.
 */
#include "modes/decision/questions.hpp"

#include <cmath>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::modes::decision::questions {

namespace {

// One yes/no question. Its id becomes the key under `questions`, and `yes` and `no` fill the
// criteria's "true" and "false" texts.
struct NoulQuestion {
  std::string_view id;
  std::string_view instructions;
  std::string_view yes;
  std::string_view no;
};

nlohmann::json body_of(nlohmann::json state, nlohmann::json questions) {
  return {{"model", kDecisionModel}, {"state", std::move(state)}, {"questions", std::move(questions)}};
}

// The ids are object keys, so a repeated id overwrites the earlier entry. An empty list gives an
// empty object.
nlohmann::json noul_set(std::initializer_list<NoulQuestion> list) {
  auto questions = nlohmann::json::object();
  for (const auto& q : list) {
    questions[std::string(q.id)] = {
        {"type", "noul"}, {"instructions", q.instructions}, {"criteria", {{"true", q.yes}, {"false", q.no}}}};
  }
  return questions;
}

// A missing answer counts as `missing`; NaN and infinities are returned as
// they are and fail every comparison.
double noul_or(const typesafe::DecideReply& reply, const std::string& id, double missing) {
  auto found = reply.nouls.find(id);
  return found == reply.nouls.end() ? missing : found->second;
}

}  // namespace

nlohmann::json post_stt_questions(std::string_view transcript, const std::optional<std::string>& app_label,
                                  bool has_selection) {
  nlohmann::json state = {{"transcript", transcript}};
  // A blank label carries no information, so the key is left out rather than sent empty.
  if (app_label && !text::is_blank(*app_label)) state["app_label"] = *app_label;
  if (has_selection) state["has_selection"] = true;
  return body_of(
      std::move(state),
      noul_set({{"has_filler",
                 "Does the transcript contain filler the speaker would not want typed (um, uh, like, you know)?",
                 "Contains filler words", "No filler"},
                {"has_self_correction", "Does the speaker correct themselves (scratch that, I mean, no wait)?",
                 "Contains a self-correction", "No self-correction"},
                {"needs_structure", "Does the transcript need punctuation or sentence structure before it is typed?",
                 "Needs structure", "Already fine to type"}}));
}

nlohmann::json fidelity_questions(std::string_view original, std::string_view polished) {
  return body_of({{"original", original}, {"polished", polished}},
                 noul_set({{"added_substance", "Did the polished text add facts or words that were not in the original?",
                            "Added substance", "Did not add substance"},
                           {"dropped_substance", "Did the polished text drop facts or words that were in the original?",
                            "Dropped substance", "Did not drop substance"},
                           {"meaning_preserved", "Does the polished text mean the same thing as the original?",
                            "Meaning preserved", "Meaning changed"}}));
}

// A single choice question. The criteria keys are the answers the service may pick, and
// keep_current is the catch-all for anything not listed.
nlohmann::json app_class_questions(std::string_view app_label, std::string_view window_title) {
  nlohmann::json question = {{"type", "choice"},
                             {"instructions", "What kind of app is in the foreground?"},
                             {"criteria",
                              {{"email", "Mail"},
                               {"code", "Code editor or terminal"},
                               {"chat", "Chat or messaging"},
                               {"browser", "Web browser"},
                               {"notes", "Notes"},
                               {"keep_current", "Anything else, or unclear"}}}};
  return body_of({{"app_label", app_label}, {"window_title", window_title}}, {{"app_class", std::move(question)}});
}

bool fidelity_flag_from(const typesafe::DecideReply& reply) {
  // Both defaults fall inside the no-flag band, since 0.5 is below 0.6 and above 0.2. A reply with
  // neither answer therefore never raises the flag.
  double dropped = noul_or(reply, "dropped_substance", 0.5);
  double preserved = noul_or(reply, "meaning_preserved", 0.5);
  // Worked cases: dropped 0.7 flags; preserved 0.15 flags; dropped 0.55 with preserved 0.3 does
  // not. isfinite rules out a NaN or infinite value before its comparison, so such a value never
  // flags on its own.
  return (std::isfinite(dropped) && dropped >= 0.6) || (std::isfinite(preserved) && preserved <= 0.2);
}

boost::asio::awaitable<bool> fidelity_check(typesafe::DecideTransport transport, config::AppConfig settings,
                                            bool sensitive, std::string language, std::string original,
                                            std::string polished) {
  const auto& features = settings.decision_features;
  // Both the master switch and the fidelity switch must be on. Checking them first means no
  // network work happens when either is off.
  if (!features.sense_enabled || !features.fidelity) co_return false;
  auto target = typesafe::decide_target(settings, sensitive, language);
  // decide_target gives nothing for a non-English language, a sensitive application, or a missing
  // token or base URL.
  if (!target) co_return false;
  auto text = co_await typesafe::decide(transport, target->url, target->token, target->device_token,
                                        fidelity_questions(original, polished));
  // Transport failures and non-2xx statuses both arrive here as an error and count as no flag.
  if (!text) co_return false;
  auto reply = typesafe::parse_decide_response(*text);
  if (!reply) co_return false;
  log::info(typesafe::kDecisionLogTarget, "dikto-decide fidelity model={}", reply->model);
  co_return fidelity_flag_from(*reply);
}

}  // namespace dikto::modes::decision::questions
