/*
 * Checks that the linked SQLite is the pinned build with the compile options the program needs. It
 * also checks that, after register_vec_extension, a newly opened connection offers the vec0 vector
 * table. Db opens a private in-memory database and closes it on scope exit, and column reads the
 * first column of each result row as text.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/db/sqlite_setup.hpp"

namespace {

struct Db {
  sqlite3* h = nullptr;
  Db() { EXPECT_EQ(sqlite3_open(":memory:", &h), SQLITE_OK); }
  ~Db() { sqlite3_close(h); }
  // A NULL value becomes an empty string. Stepping stops at the first result that is not a row,
  // errors included.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    return out;
  }
};

TEST(SqliteBuild, IsPinnedVersionWithRequiredOptions) {
  EXPECT_STREQ(sqlite3_libversion(), "3.53.2");
  Db db;
  auto opts = db.column("PRAGMA compile_options");
  std::set<std::string> set(opts.begin(), opts.end());
  for (const char* want : {"ENABLE_STAT4", "ENABLE_FTS5", "ENABLE_FTS3", "ENABLE_RTREE",
                           "ENABLE_DBSTAT_VTAB", "THREADSAFE=1", "USE_URI"}) {
    EXPECT_TRUE(set.count(want)) << want;
  }
}

TEST(SqliteBuild, EveryNewConnectionHasVec0) {
  // Registration comes before Db opens its connection, since the connection opened afterwards is
  // the one expected to carry vec0.
  ASSERT_TRUE(dikto::db::register_vec_extension().has_value());
  Db db;
  EXPECT_EQ(db.column("SELECT vec_version()"), std::vector<std::string>{"v0.1.6"});
  EXPECT_EQ(sqlite3_exec(db.h,
                         "CREATE VIRTUAL TABLE v USING vec0(embedding float[3]);"
                         "INSERT INTO v(rowid, embedding) VALUES (1,'[0,0,1]'),(2,'[1,0,0]'),(3,'[0.9,0.1,0]');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db.h);
  // The nearest rows to [1,0,0] are rowid 2 at distance 0, then rowid 3 at about 0.14. Rowid 1
  // lies about 1.41 away and falls outside LIMIT 2.
  auto ids = db.column(
      "SELECT rowid FROM v WHERE embedding MATCH '[1,0,0]' ORDER BY distance LIMIT 2");
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));
}

}  // namespace
