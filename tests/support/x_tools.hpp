#pragma once
// Running X clients (xclip, xterm...) against a private X server in tests.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::testing {

// Whether the program is found on PATH.
bool have_program(std::string_view name);

// Runs argv with DISPLAY set to display, feeding input on its standard input,
// and returns what it wrote on its standard output (nothing is read when
// capture is false: a client that stays in the background, such as xclip -i,
// is not waited for). Fails when it cannot start, ends with a non-zero status
// or runs longer than 10 s.
Result<std::string> run_x_tool(const std::string& display, std::vector<std::string> argv, std::string_view input = {},
                               bool capture = true);

// Starts argv with DISPLAY set, without waiting; its output goes nowhere.
Result<pid_t> start_x_client(const std::string& display, std::vector<std::string> argv);
// Waits up to timeout_ms for the process to end; its exit status, or an error.
Result<int> wait_for_exit(pid_t pid, int timeout_ms);

}  // namespace dikto::testing
