#pragma once
// The one filter for every text that leaves the process as a log line, a log
// export or a report: e-mail addresses, window titles, dictated, transcribed
// and selected text, known secrets and the home folder are taken out.
// The patterns are compiled once per process and shared by every thread.

#include <string>
#include <string_view>
#include <vector>

#include "core/regex.hpp"

namespace dikto::diagnostics::app_log {

const regex::Regex& email_regex();
const regex::Regex& title_field_regex();
const regex::Regex& dictation_block_regex();
const regex::Regex& transcript_line_regex();
const regex::Regex& selected_text_regex();
// One logged line: group 1 the time of day, 2 the level, 3 the target, 4 the message.
const regex::Regex& log_line_regex();

// Known secrets, then the five pattern rules in order, then the home folder.
std::string redact(std::string_view text);

// Every occurrence of the home folder (USERPROFILE, else HOME), and of its
// forward-slash form, becomes "~". A home folder that is empty or a bare root
// ("/", "C:\") changes nothing; separators at its end are not part of it.
std::string redact_home_path(std::string_view text);

// The path after the home filter when it then holds a "~", else the fixed
// text "%USERPROFILE%\.dikto\config.json".
std::string display_config_path(std::string_view path);


}  // namespace dikto::diagnostics::app_log
