/*
 * Resolves the configuration folder from the environment and creates it, reporting each failure as
 * a text error.
 */
#include "config/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <cstring>
#include <system_error>

#include "core/env.hpp"

namespace dikto::config {
namespace {

// Set, not empty and valid UTF-8.
std::optional<std::string> env_value(const char* name) {
  auto v = env::read(name);
  // An empty variable counts as unset: an empty DIKTO_CONFIG_DIR falls through to the home folder,
  // and an empty USERPROFILE falls through to HOME.
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

Status create_config_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return ok();
  auto cause = [&](const std::string& why) {
    return fail("Failed to create directory " + dir.string() + ": " + why);
  };
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return cause(ec.message());
  }
  // Only the last component is made by mkdir, so it alone gets 0700; EEXIST is tolerated when
  // another creator got there first.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return cause(std::strerror(errno));
  // A plain file already at the path also gives EEXIST, so this check catches it.
  if (!std::filesystem::is_directory(dir, ec)) return cause("not a directory");
  return ok();
}

Result<std::filesystem::path> config_dir() {
  std::filesystem::path dir;
  if (auto d = env_value("DIKTO_CONFIG_DIR")) {
    dir = *d;
  } else {
    auto home = env_value("USERPROFILE");
    if (!home) home = env_value("HOME");
    if (!home) return fail("Could not find home directory: ", "environment variable not found");
    dir = std::filesystem::path(*home) / ".dikto";
  }
  if (auto st = create_config_dir(dir); !st) return std::unexpected(st.error());
  return dir;
}

}  // namespace dikto::config
