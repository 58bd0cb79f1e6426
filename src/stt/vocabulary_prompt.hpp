#pragma once
// The vocabulary prompt of a transcription: the words the speech engine
// should expect, as one comma-separated text.

#include <optional>
#include <span>
#include <string>

#include "config/settings_records.hpp"

namespace dikto::stt {

inline constexpr std::size_t kVocabularyPromptMaxBytes = 800;
inline constexpr std::size_t kReplacementHintMaxBytes = 80;

// "Dikto", then the terms in order, then the replacement of every enabled
// literal (not regex) rule of 1 to 80 bytes without a line break; each
// trimmed, blanks dropped, the first of every lower-cased spelling kept, all
// joined with ", ". A text over 800 bytes is cut to its first 800 characters.
// Never empty in practice: "Dikto" always leads.
std::optional<std::string> build_vocabulary_prompt(std::span<const std::string> terms,
                                                   std::span<const config::FormattingRule> rules);

}  // namespace dikto::stt
