/*
 * Finds the sqlite-vec shared library, loads it and registers its init function as an automatic
 * SQLite extension, once per process. candidate_paths sets the search order, and load_once stops
 * at the first path that exists; a dlopen or lookup failure there ends the search instead of
 * trying the next path. register_vec_extension caches the outcome with std::call_once.
 */
#include "core/db/sqlite_setup.hpp"

#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace dikto::db {
namespace {

// Written only inside call_once after a successful load and read after call_once returns, so
// readers see a settled value.
std::string g_loaded_path;

std::vector<std::string> candidate_paths() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("DIKTO_VEC0_PATH"); env && *env) out.emplace_back(env);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back((exe.parent_path() / "vec0.so").string());
#ifdef DIKTO_VEC0_BUILD_PATH
  out.emplace_back(DIKTO_VEC0_BUILD_PATH);
#endif
  return out;
}

Status load_once() {
  std::string tried;
  for (const auto& path : candidate_paths()) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      // Each missing path is collected for the final not-found message.
      tried += tried.empty() ? path : ", " + path;
      continue;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail("Failed to load sqlite-vec: ", dlerror());
    void* init = dlsym(handle, "sqlite3_vec_init");
    if (!init) return fail("Failed to load sqlite-vec: ", "sqlite3_vec_init not found in " + path);
    // sqlite3_auto_extension takes a function of no arguments by convention;
    // SQLite calls it with the extension entry point's real signature.
    int rc = sqlite3_auto_extension(reinterpret_cast<void (*)()>(init));
    if (rc != SQLITE_OK) return fail("Failed to register sqlite-vec: ", sqlite3_errstr(rc));
    g_loaded_path = path;
    return ok();
  }
  return fail("Failed to load sqlite-vec: ", "vec0.so not found (tried " + tried + ")");
}

}  // namespace

Status register_vec_extension() {
  static std::once_flag once;
  static Status outcome;
  // call_once makes concurrent first callers wait for the single load attempt and then share its
  // outcome.
  std::call_once(once, [] { outcome = load_once(); });
  return outcome;
}

std::string vec_extension_path() {
  (void)register_vec_extension();
  return g_loaded_path;
}

}  // namespace dikto::db
