#pragma once
// Processes read from /proc.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_table.hpp"

namespace dikto::platform::linux_backend {

std::shared_ptr<ProcessTable> make_proc_process_table();

// The parent id in the text of /proc/<pid>/stat (the field after the state,
// which follows the command name in parentheses, itself free to hold any
// character).
std::optional<std::uint32_t> parent_from_stat(std::string_view stat);
// The command name in the same text: between the first "(" and the last ")".
std::optional<std::string> name_from_stat(std::string_view stat);

}  // namespace dikto::platform::linux_backend
