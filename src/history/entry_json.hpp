#pragma once
// JSON texts of the entry's lists as the entries table keeps them.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "history/entry.hpp"

namespace dikto::history {

// Compact JSON array of strings ("[]" when empty).
std::string string_list_json(const std::vector<std::string>& list);
// Compact JSON array of {"title":..,"is_completed":..} objects.
std::string subtasks_json(const std::vector<Subtask>& list);

// A JSON array of strings; anything else fails.
Result<std::vector<std::string>> parse_string_list_json(std::string_view text);
// A JSON array of subtasks (object or two-element array form).
Result<std::vector<Subtask>> parse_subtasks_json(std::string_view text);

}  // namespace dikto::history
