/*
 * Derives the running program's executable name once from the /proc/self/exe link, kept in a
 * function-local static; exe_name_from_path holds the naming rule shared with other callers.
 */
#include "config/own_exe.hpp"

#include <filesystem>
#include <system_error>

#include "core/text.hpp"

namespace dikto::config::privacy {

std::string exe_name_from_path(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  return text::to_lower(text::from_utf8_lossy(p.filename().string()));
}

const std::string& OWN_EXE_NAME() {
  static const std::string name = [] {
    std::error_code ec;
    // A failed read caches the empty name for the whole process, so is_own_process never matches
    // afterwards.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe_name_from_path(exe.string());
  }();
  return name;
}

}  // namespace dikto::config::privacy
