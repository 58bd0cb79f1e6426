/*
 * Wraps dlopen and dlsym. Both loaders go through open_library with RTLD_NOW, so every symbol
 * resolves at load time, and with RTLD_LOCAL, so the library's symbols are not offered to later
 * loads. No handle is closed here.
 */
#include "core/shared_library.hpp"

#include <dlfcn.h>

namespace dikto {

namespace {

Result<void*> open_library(const std::string& soname, int flags) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL | flags);
  if (handle != nullptr) return handle;
  const char* why = dlerror();  // names the library
  return fail(why ? std::string(why) : "Cannot load " + soname);
}

}  // namespace

Result<SharedLibrary> SharedLibrary::load(const std::string& soname) {
  auto handle = open_library(soname, 0);
  if (!handle) return std::unexpected(handle.error());
  return SharedLibrary(*handle, soname);
}

Result<SharedLibrary> SharedLibrary::loaded(const std::string& soname) {
  auto handle = open_library(soname, RTLD_NOLOAD);
  if (!handle) return std::unexpected(handle.error());
  return SharedLibrary(*handle, soname);
}

Result<void*> SharedLibrary::find(const char* name) const {
  // Clears any earlier error before the lookup. A symbol whose address is null is also reported as
  // missing.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) return fail(soname_ + " has no " + name);
  return address;
}

}  // namespace dikto
