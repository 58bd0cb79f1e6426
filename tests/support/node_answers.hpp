#pragma once
// Asking Node (its URL parser, its Unicode tables) the answers our code must
// agree with.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::testing {

// Evaluates `expression` (JavaScript that reads the string `input` and gives
// a string) once per input, in one Node process; an evaluation that throws
// answers "<throws>". Inputs and answers travel hex-encoded, so any text
// passes. Fails when Node cannot run; callers skip when have_program("node")
// is false.
Result<std::vector<std::string>> node_answers(std::string_view expression, const std::vector<std::string>& inputs);

}  // namespace dikto::testing
