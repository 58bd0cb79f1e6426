/*
 * Keeps the process-wide list of test result rows behind one mutex, capped at kMaxTestRows with
 * the oldest dropped, and defines the rows' JSON form. push_test_row redacts a row and appends it.
 * take_test_rows moves every row out and empties the list. return_test_rows puts taken rows back
 * ahead of any pushed since, so a report that failed to save can retake them.
 */
#include "diagnostics/test_rows.hpp"

#include <deque>
#include <mutex>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"

namespace dikto::diagnostics {
namespace {

struct TestRowList {
  std::mutex mu;
  std::deque<DiagnosticTestRow> rows;
};

// Created on first use and shared by all callers.
TestRowList& row_list() {
  static TestRowList list;
  return list;
}

// Trims from the front, so the newest rows survive. After return_test_rows, the returned (older)
// rows go first. For example, 60 returned plus 10 new makes 70, and the 6 oldest returned rows are
// dropped.
void trim_to_limit(std::deque<DiagnosticTestRow>& rows) {
  while (rows.size() > kMaxTestRows) rows.pop_front();
}

}  // namespace

void push_test_row(DiagnosticTestRow row) {
  // Redaction runs before the lock is taken, so the mutex guards only the list itself.
  row.details = log::redact_secrets(std::move(row.details));
  for (auto& e : row.errors) e = log::redact_secrets(std::move(e));
  for (auto& r : row.recommendations) r = log::redact_secrets(std::move(r));
  auto& list = row_list();
  std::lock_guard lock(list.mu);
  list.rows.push_back(std::move(row));
  trim_to_limit(list.rows);
}

std::vector<DiagnosticTestRow> take_test_rows() {
  auto& list = row_list();
  std::lock_guard lock(list.mu);
  std::vector<DiagnosticTestRow> out(std::make_move_iterator(list.rows.begin()),
                                     std::make_move_iterator(list.rows.end()));
  // The moved-from elements are cleared, so the list starts empty for the next session.
  list.rows.clear();
  return out;
}

void return_test_rows(std::vector<DiagnosticTestRow> rows) {
  auto& list = row_list();
  std::lock_guard lock(list.mu);
  list.rows.insert(list.rows.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  trim_to_limit(list.rows);
}

const json::RecordDef<DiagnosticTestRow>& test_row_def() {
  using R = DiagnosticTestRow;
  using json::field;
  using Strings = json::ListCodec<json::StringCodec>;
  static const json::RecordDef<R> def{"DiagnosticTestRow", {
      field<&R::test_name, json::StringCodec>("test_name"),
      field<&R::status, json::StringCodec>("status"),
      field<&R::duration_ms, json::IntCodec<std::uint64_t>>("duration_ms"),
      field<&R::details, json::StringCodec>("details"),
      field<&R::errors, Strings>("errors"),
      field<&R::recommendations, Strings>("recommendations"),
  }};
  return def;
}

void write_json(json::Writer& w, const DiagnosticTestRow& row) {
  json::RecordCodec<DiagnosticTestRow, &test_row_def>::write(w, row);
}

std::uint64_t whole_millis(std::chrono::nanoseconds elapsed) {
  // A negative duration clamps to 0. The cast truncates, so 1,999,999 ns gives 1.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

DiagnosticTestRow error_row(std::string test_name, std::uint64_t duration_ms, const std::string& error) {
  // The same text fills details and the single entry of errors, and recommendations stays empty.
  return {std::move(test_name), "error", duration_ms, error, {error}, {}};
}

}  // namespace dikto::diagnostics
