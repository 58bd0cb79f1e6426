/*
 * Installs an update in four steps: write the bytes to "<program>.update" with write_synced, read
 * them back and compare, set mode 0755, and replace the program with replace_file. Any failing
 * step removes the twin file before returning, so a failed install leaves only the old program.
 */
#include "platform/linux/linux_updates.hpp"

#include "core/files.hpp"

namespace dikto::platform::linux_backend {

Status ExecutableInstaller::install(std::string_view bytes) {
  namespace fs = std::filesystem;
  // Example: /opt/app/dikto becomes /opt/app/dikto.update, in the program's own directory.
  const fs::path twin = fs::path(executable_).concat(".update");
  auto drop_twin = [&twin] {
    std::error_code ignored;
    fs::remove(twin, ignored);
  };
  if (Status written = files::write_synced(twin, bytes); !written) {
    drop_twin();
    return fail("Failed to write the update: ", written.error());
  }
  auto read_back = files::read_file(twin);
  if (!read_back || *read_back != bytes) {
    drop_twin();
    return fail("The update was not written whole: " + (read_back ? twin.string() : read_back.error()));
  }
  std::error_code ec;
  fs::permissions(twin, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) {
    drop_twin();
    return fail("Failed to make the update executable: ", ec.message());
  }
  if (Status replaced = files::replace_file(twin, executable_); !replaced) {
    drop_twin();
    return fail("Failed to replace the program: ", replaced.error());
  }
  return ok();
}

}  // namespace dikto::platform::linux_backend
