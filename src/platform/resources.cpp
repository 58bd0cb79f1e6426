/*
 * Finds resource files beside the running executable, located through the /proc/self/exe link, and
 * checks a relative path before joining it to that folder.
 */
#include "platform/resources.hpp"

#include <system_error>

namespace dikto::platform {

Result<std::filesystem::path> resource_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Cannot locate the running executable: ", ec.message());
  return exe.parent_path() / "resources";
}

Result<std::filesystem::path> resolve_resource(std::string_view relative) {
  const std::filesystem::path rel(relative);
  if (rel.empty() || rel.is_absolute()) return fail("Not a relative resource path: ", relative);
  // Whole components are compared, so "a/../x" is refused while a file named "..x" passes.
  for (const auto& part : rel) {
    if (part == "..") return fail("Resource path leaves the resource folder: ", relative);
  }
  auto dir = resource_dir();
  // Passes on the text of resource_dir's error.
  if (!dir) return fail(dir.error());
  return *dir / rel;
}

}  // namespace dikto::platform
