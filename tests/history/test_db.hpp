#pragma once
// A fresh configuration folder per test, and small SQL helpers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/compact_json.hpp"
#include "history/database.hpp"
#include "support/temp_dir.hpp"
#include "support/audio_tools.hpp"

namespace dikto::history::testing {

class TempConfigDir {
 public:
  TempConfigDir() : dir_("dikto-db", database_base()) {
    EXPECT_FALSE(dir_.path().empty());
    ::setenv("DIKTO_CONFIG_DIR", dir_.path().c_str(), 1);
  }
  ~TempConfigDir() { ::unsetenv("DIKTO_CONFIG_DIR"); }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path db_file() const { return path() / "data.db"; }

 private:
  // Memory-backed when the machine has /dev/shm: SQLite's syncs on a slow
  // disk would make writers wait on each other far longer than the code does.
  static std::filesystem::path database_base() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
               ? std::filesystem::path("/dev/shm")
               : std::filesystem::temp_directory_path();
  }

  dikto::testing::TempDir dir_;
};

// Opens a file directly, bypassing open_db (for building old layouts).
inline db::Connection raw_open(const std::filesystem::path& file) {
  auto c = db::Connection::open(file.string(), 0x6 /* READWRITE | CREATE */);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return std::move(*c);
}

inline void exec(db::Connection& c, const std::string& sql) {
  auto st = c.exec(sql.c_str());
  ASSERT_TRUE(st.has_value()) << st.error() << "\n in: " << sql;
}

// First column of every row, as text ("NULL" for NULL).
inline std::vector<std::string> column(db::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error()) << "\n in: " << sql;
  if (!st) return out;
  while (true) {
    auto row = st->step();
    EXPECT_TRUE(row.has_value()) << (row ? "" : row.error());
    if (!row || !*row) break;
    out.emplace_back(st->column_type(0) == db::ColumnType::Null ? "NULL" : std::string(st->column_text(0)));
  }
  return out;
}

inline std::string scalar(db::Connection& c, const std::string& sql) {
  auto v = column(c, sql);
  return v.empty() ? "<no row>" : v.front();
}

// The folder of the test's TempConfigDir.
inline std::filesystem::path current_dir() {
  const char* dir = std::getenv("DIKTO_CONFIG_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

inline bool have_sqlite_cli() {
  static const bool present = test_audio::have_program("sqlite3");
  return present;
}

// Runs SQL on the test's data.db with the sqlite3 command-line program, a
// writer independent of ours (wrap the call in ASSERT_NO_FATAL_FAILURE).
inline void sqlite_cli(const std::string& sql) {
  ASSERT_EQ(test_audio::run({"sqlite3", (current_dir() / "data.db").string(), sql}), 0) << sql;
}

inline db::Connection open_ok() {
  auto c = open_db(current_dir());
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? std::move(*c) : db::Connection();
}

using dikto::testing::compact;

}  // namespace dikto::history::testing
