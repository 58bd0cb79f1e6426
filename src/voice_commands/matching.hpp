#pragma once
// Whether a finished transcript is a voice command or dictation: the leading
// words are matched against the triggers of the enabled commands of the
// settings, competing matches are ranked, and the text the command acts on
// (the payload) is cut out. With the small operations around that decision:
// the Ask prefix, the spoken "press enter" tail, lookups by id and the
// mapping of a decision's choice to a command. All are pure.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.hpp"

namespace dikto::voice_commands {

// Fillers a speaker may say before a command ("okay so", "please"...), in the
// order they are tried.
inline constexpr std::array<std::string_view, 29> kLeadInPhrases = {
    "alright so i guess", "all right so i guess", "okay so i guess", "ok so i guess", "alright so",
    "all right so",       "okay so",              "ok so",           "alright",       "all right",
    "okay",               "ok",                   "well",            "um",            "uh",
    "so",                 "i guess",              "i think",         "hey dikto",     "ok dikto",
    "okay dikto",         "dikto",                "please",          "can you please", "could you please",
    "would you please",   "can you",              "could you",       "would you",
};

struct VoiceCommandMatch {
  config::VoiceCommandItem command;
  // The trigger exactly as stored in the command; empty for a command chosen
  // by the decision step.
  std::string trigger;
  std::string payload;
};

// `has_selection`: a selection was captured at dictation start and is not blank.
std::optional<VoiceCommandMatch> match_voice_command(std::string_view transcript, bool has_selection,
                                                     const config::AppConfig& settings);

// In Ask mode, an unmatched transcript gets the Ask command's first trigger in
// front ("hey dikto, what time is it"); otherwise the transcript unchanged.
std::string match_ask_command(std::string_view transcript, bool ask_mode, bool has_selection,
                              const config::AppConfig& settings);

// The text without a final "press enter" / "press return", and whether that
// tail was there; (trimmed text, false) otherwise.
std::pair<std::string, bool> match_press_enter(std::string_view text);
bool ends_with_press_enter(std::string_view text);
// The built-in "press enter" command's switch, or the legacy setting when
// that command is absent or disabled.
bool press_enter_enabled(const config::AppConfig& settings);

// A command by its id, else by the built-in id of that keyword; `enabled` is
// not consulted.
std::optional<config::VoiceCommandItem> find_voice_command(std::string_view id, const config::AppConfig& settings);

// A decision keyword ("search", "command:note") as a built-in command id;
// any other keyword is taken as a command id. None for "none", "dictate",
// "keep_current" and the empty keyword.
std::optional<std::string> builtin_command_id(std::string_view keyword);

// The command a decision chose, when its scores are high enough and the
// command may run. `action_score` is 0.5 when the decision gave none.
std::optional<std::string> resolve_choice_command_id(std::string_view transcript, double action_score,
                                                     std::string_view choice, double choice_confidence,
                                                     const std::vector<config::VoiceCommandItem>& commands);

// The decision's scores are finite and at least 0.6 (action) and 0.42 (choice).
bool choice_is_confident(double action_score, double choice_confidence);
// The keyword with its "command:" prefix dropped (only when something follows).
std::string_view strip_command_prefix(std::string_view keyword);

}  // namespace dikto::voice_commands
