#pragma once
// Reads the columns of one row by position. A value of the wrong storage
// class, NULL where a value is required, or text that is not UTF-8 fails
// with the column's number and name.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace dikto::history {

class ColumnReader {
 public:
  explicit ColumnReader(const db::Statement& st) : st_(st) {}

  Result<std::string> text(int col) const {
    auto v = opt_text(col);
    if (!v) return std::unexpected(v.error());
    if (!*v) return fail(error(col, "unexpected NULL"));
    return std::move(**v);
  }

  Result<std::optional<std::string>> opt_text(int col) const {
    const db::ColumnType t = st_.column_type(col);
    if (t == db::ColumnType::Null) return std::optional<std::string>();
    if (t != db::ColumnType::Text) return mistyped(col, "text", t);
    std::string_view s = st_.column_text(col);
    if (auto valid = text::validate_utf8(s); !valid) return fail(error(col, valid.error()));
    return std::optional<std::string>(std::string(s));
  }

  // Optional 64-bit integer: NULL absent, any other storage class fails.
  Result<std::optional<std::int64_t>> opt_int(int col) const {
    const db::ColumnType t = st_.column_type(col);
    if (t == db::ColumnType::Null) return std::optional<std::int64_t>();
    if (t != db::ColumnType::Integer) return mistyped(col, "integer", t);
    return std::optional<std::int64_t>(st_.column_int64(col));
  }

  // Required 64-bit integer: NULL and any other storage class fail.
  Result<std::int64_t> int64(int col) const {
    auto v = opt_int(col);
    if (!v) return std::unexpected(v.error());
    if (!*v) return fail(error(col, "unexpected NULL"));
    return **v;
  }

  Result<std::optional<bool>> opt_flag(int col) const {
    auto v = opt_int(col);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<bool>();
    return std::optional<bool>(**v != 0);
  }

  // Optional u32 counter: values outside 0..4294967295 are absent.
  Result<std::optional<std::uint32_t>> opt_u32(int col) const {
    auto v = opt_int(col);
    if (!v) return std::unexpected(v.error());
    if (!*v || **v < 0 || **v > std::numeric_limits<std::uint32_t>::max()) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**v));
  }

 protected:
  std::string error(int col, std::string_view what) const {
    return "column " + std::to_string(col) + " (" + st_.column_name(col) + "): " + std::string(what);
  }

 private:
  std::unexpected<std::string> mistyped(int col, std::string_view want, db::ColumnType found) const {
    return fail(error(col, "expected " + std::string(want) + ", found " + std::string(db::column_type_name(found))));
  }

  const db::Statement& st_;
};

// Columns 0 and 1 as a text and a required integer (a day or an application
// with its count).
inline Result<std::pair<std::string, std::int64_t>> text_and_int(const ColumnReader& r) {
  auto text = r.text(0);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = r.int64(1);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::pair<std::string, std::int64_t>(std::move(*text), *value);
}

// Steps a statement to its end, reading each row with `read` (a function of
// a ColumnReader giving a Result<T>); the first failure ends the list.
template <class T, class F>
Result<std::vector<T>> read_rows(db::Statement& st, F read) {
  std::vector<T> out;
  while (true) {
    auto row = st.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    auto item = read(ColumnReader(st));
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
}

}  // namespace dikto::history
