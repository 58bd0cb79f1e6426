#pragma once
// Process-wide SQLite set-up: registers the sqlite-vec extension as an
// automatic extension, so that every connection opened afterwards has vec0.

#include <string>

#include "core/result.hpp"

namespace dikto::db {

// Loads vec0.so with dlopen and registers its entry point with
// sqlite3_auto_extension. Runs once per process; later calls return the
// first call's outcome. The library is looked up at DIKTO_VEC0_PATH when that
// variable is set, else beside the executable, else where the build put it.
Status register_vec_extension();

// Path the extension was loaded from (empty before a successful load).
std::string vec_extension_path();

}  // namespace dikto::db
