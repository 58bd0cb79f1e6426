#pragma once
// The running program's own executable name, for telling our own windows apart.

#include <string>
#include <string_view>

namespace dikto::config::privacy {

// The file name of the running executable, invalid bytes replaced and fully
// lower-cased ("dikto.exe"); empty when the path cannot be read. Computed once.
const std::string& OWN_EXE_NAME();

// The rule behind OWN_EXE_NAME for a given executable path: its last
// component, lossily decoded and lower-cased; empty when it has no file name.
std::string exe_name_from_path(std::string_view path);

}  // namespace dikto::config::privacy
