#pragma once
// The user's patterns (replacement rules, snippet triggers) as expressions that
// ignore case, in the syntax of core/regex (no look-around, no back-references,
// Unicode \d \w \s). Each pattern text is compiled once and kept for the life
// of the process, with its error when it cannot be built: the formatting pass
// runs the same rules on every dictation.

#include <cstddef>
#include <string_view>

#include "core/regex.hpp"
#include "core/result.hpp"

namespace dikto::modes::formatting {

// The expression of `pattern` (ignoring case), or the engine's description
// of why it cannot be built.
Result<regex::Regex> user_pattern(std::string_view pattern);

// How many compiled patterns are kept; one more starts the store afresh.
inline constexpr std::size_t kKeptUserPatterns = 2048;

}  // namespace dikto::modes::formatting
