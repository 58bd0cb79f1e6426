#pragma once
// The three question sets put to the maker's decision service, and the
// fidelity check that follows a language-model polish. The texts are sent
// exactly as written here.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "modes/decision/typesafe.hpp"

namespace dikto::modes::decision::questions {

inline constexpr std::string_view kDecisionModel = "vada-zuvid";

// Is the transcript clean enough to type? `app_label` is left out when blank,
// `has_selection` when false.
nlohmann::json post_stt_questions(std::string_view transcript, const std::optional<std::string>& app_label,
                                  bool has_selection);
// Did the polish keep the meaning of what was said?
nlohmann::json fidelity_questions(std::string_view original, std::string_view polished);
// What kind of application is in front?
nlohmann::json app_class_questions(std::string_view app_label, std::string_view window_title);

// The fidelity flag from a reply: the polish dropped substance (at least 0.6)
// or changed the meaning (at most 0.2); a missing answer counts as 0.5.
bool fidelity_flag_from(const typesafe::DecideReply& reply);

// Asks the fidelity set after a polish, when the settings' decision features
// allow it. Every failure gives false; the delivered text never changes.
boost::asio::awaitable<bool> fidelity_check(typesafe::DecideTransport transport, config::AppConfig settings,
                                            bool sensitive, std::string language, std::string original,
                                            std::string polished);

}  // namespace dikto::modes::decision::questions
