#pragma once
// A shared library loaded while the program runs (dlopen), when a feature
// first wants it. A library linked to the program is loaded, relocated and
// initialised before main, with every library it pulls in, even when the
// feature that uses it is never used; this one costs the start nothing.
//
// A table of the functions a feature uses, from one list of them:
//
//   #define CURL_FUNCTIONS(X) X(easy_init, curl_easy_init) X(easy_cleanup, curl_easy_cleanup)
//   struct Curl { CURL_FUNCTIONS(DIKTO_LIBRARY_FIELD) };
//   Result<Curl> curl = load_functions<Curl>("libcurl.so.4", [](const SharedLibrary& library, Curl& api) -> Status {
//     CURL_FUNCTIONS(DIKTO_LIBRARY_BIND)  // returns the error of a missing one
//     return ok();
//   });

#include <string>
#include <utility>

#include "core/result.hpp"

namespace dikto {

class SharedLibrary {
 public:
  // Loads the library named `soname` (already loaded: the same one); it stays
  // loaded until the process ends. Fails with the loader's reason.
  static Result<SharedLibrary> load(const std::string& soname);
  // The library named `soname` if something has loaded it already (as a
  // dependency of another); never loads it.
  static Result<SharedLibrary> loaded(const std::string& soname);

  // Points `function` at the library's function `name`; unchanged, and the
  // reason, when the library has none.
  template <class F>
  Status bind(F*& function, const char* name) const {
    auto address = find(name);
    if (!address) return std::unexpected(address.error());
    function = reinterpret_cast<F*>(*address);
    return ok();
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> find(const char* name) const;

  void* handle_;
  std::string soname_;
};

// Loads `soname` and fills the table `Api` with `bind(library, api)`; the
// loader's or `bind`'s error when either fails.
template <class Api, class Bind>
Result<Api> load_functions(const std::string& soname, Bind bind) {
  auto library = SharedLibrary::load(soname);
  if (!library) return std::unexpected(library.error());
  Api api;
  if (Status bound = bind(std::as_const(*library), api); !bound) return std::unexpected(bound.error());
  return api;
}

}  // namespace dikto

// A table's pointer to `function` (with its declared type), named `field`.
#define DIKTO_LIBRARY_FIELD(field, function) decltype(&::function) field = nullptr;
// Points the table `api` at `library`'s `function`; returns the error from
// the enclosing function when the library has none.
#define DIKTO_LIBRARY_BIND(field, function) \
  if (auto bound = library.bind(api.field, #function); !bound) return bound;
