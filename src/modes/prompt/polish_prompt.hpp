#pragma once
// The texts sent to a language model: the system prompt and user message of a
// polish (one transcript rewritten by the active mode), the strict system
// prompt of its one retry, the prompts of a voice edit (a spoken instruction
// applied to the selection) and of the refinement of an Ask answer. Pure
// functions: they read no settings, keep no state and never fail.
//
// Text from the speaker is fenced between kDictationOpen and kDictationClose,
// a selection between the reference markers (delivery::wrap_reference_block);
// the markers are removed from the quoted text first.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/mode_records.hpp"

namespace dikto::modes::prompt {

inline constexpr std::string_view kDictationOpen = "<<<DIKTO_DICTATION>>>";
inline constexpr std::string_view kDictationClose = "<<<END_DIKTO_DICTATION>>>";

// The fixed texts, each without a final line feed.
extern const std::string_view kFidelityRules;
extern const std::string_view kEngineRule;
extern const std::string_view kSystemPromptClosing;
extern const std::string_view kVoiceEditSystemPrompt;
extern const std::string_view kRefinementSystemPrompt;

// Joined by blank lines: the mode's trimmed instructions (the Base profile
// when they are blank) only while the mode improves text, the trimmed context
// block when it is not blank, the fidelity rules, the engine rule and the
// closing line.
std::string build_system_prompt(const config::DictationMode& mode, std::optional<std::string_view> context_block);

// The system prompt of the retry after a rejected reply: the fidelity rules,
// the engine rule and the closing line alone.
std::string build_strict_system_prompt();

// The lead-in and the trimmed transcript between the dictation fences (every
// fence removed from it until none is left), the selection as a reference
// block with its rule when it is not blank, and the closing instruction. Also
// the user message of the strict retry.
std::string build_user_message(std::string_view transcript, std::optional<std::string_view> selection);

std::string voice_edit_system_prompt();
// "Selected text:" and the trimmed selection between lines of three double
// quotes, then "Instruction: " and the instruction as spoken.
std::string voice_edit_user_message(std::string_view selection, std::string_view instruction);

// One exchange of an Ask conversation: the first request with its first
// answer, or a later refinement with the answer it gave.
struct RefinementTurn {
  std::string request;
  std::string answer;
};

// The user message that refines an Ask answer: the original request, the
// trimmed first-turn context when not blank, the original answer, the last
// four refinements (with a note counting those left out, which keep their
// numbers), then the new instruction. No turns: "Current answer is empty.".
std::string build_refinement_prompt(std::span<const RefinementTurn> turns,
                                    std::optional<std::string_view> first_turn_context, std::string_view instruction);

std::string refinement_system_prompt();

}  // namespace dikto::modes::prompt
