#pragma once
// data.db as other programs see it: fixtures written with the sqlite3 command
// line, rows read back with Python's sqlite3 (each row as Python prints it).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace dikto::commands::testing {

// Output of a shell command line.
inline std::string run_capture(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// `text` in single quotes for sh.
inline std::string sh_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline void sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
  const std::string out = run_capture("sqlite3 " + sh_quoted(db.string()) + " " + sh_quoted(sql) + " 2>&1");
  ASSERT_EQ(out, "") << sql;
}

// One line per row, "|"-joined reprs of its values.
inline std::string python_rows(const std::filesystem::path& db, const std::string& sql) {
  return run_capture("python3 -c " +
                     sh_quoted("import sqlite3,sys\n"
                               "for row in sqlite3.connect(sys.argv[1]).execute(sys.argv[2]):\n"
                               "    print('|'.join(repr(v) for v in row))") +
                     " " + sh_quoted(db.string()) + " " + sh_quoted(sql));
}

}  // namespace dikto::commands::testing
