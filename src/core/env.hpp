#pragma once
// Environment switches: a variable is read by name and compared exactly
// (case-sensitive, no trimming) with the accepted texts. An unset variable,
// or one whose value is not valid UTF-8, is off (level 0).
// Callers keep the result in a function-local static so it is read once per
// process; a later change of the environment has no effect.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace dikto::env {

// The value of the variable; nullopt when unset or not valid UTF-8.
std::optional<std::string> read(const char* name);

// On when the whole value equals one of accepted.
bool flag(const char* name, std::initializer_list<std::string_view> accepted);

// "1" -> 1, "2" -> 2, anything else (or unset) -> 0.
int level(const char* name);

}  // namespace dikto::env
