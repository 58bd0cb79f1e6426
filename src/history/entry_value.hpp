#pragma once
// Reading an Entry from an already parsed JSON value (the front end's create
// and update commands). Object members are met in ascending byte order of
// their keys; messages carry no position.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

#include "core/result.hpp"
#include "history/entry.hpp"

namespace dikto::history {

// An object (by key), an array (by position) or a refusal expecting "struct Entry".
// A number parsed from the text -0 (held by nlohmann as a signed 0) counts as
// a float.
Result<Entry> entry_from_value(const nlohmann::json& value);

Result<Subtask> subtask_from_value(const nlohmann::json& value);
Result<std::vector<Subtask>> subtask_list_from_value(const nlohmann::json& array);
Result<std::optional<std::vector<Subtask>>> optional_subtask_list_from_value(const nlohmann::json& value);
Result<std::optional<Instant>> optional_datetime_from_value(const nlohmann::json& value);

}  // namespace dikto::history
