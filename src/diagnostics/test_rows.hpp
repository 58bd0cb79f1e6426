#pragma once
// The result rows of the diagnostics page's tests, kept for the next saved
// report, and the frame every diagnostic test runs in.
//
//   auto outcome = run_diagnostic_test<ProbeResult>(logger, "Hook install probe",
//       [&]() -> Result<ProbeResult> { return probe(); },
//       [](const ProbeResult& r) { return TestRowValues{r.success ? "pass" : "fail", ...}; });
//
// The frame forces logging on at Debug (at least 2000 lines) while the test
// works, so its "[DIAGNOSTIC] " lines are kept even when the user switched
// logging off; it measures the work and leaves one row behind.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "diagnostics/app_log.hpp"

namespace dikto::json {
class Writer;
template <class Rec>
class RecordDef;
}  // namespace dikto::json

namespace dikto::diagnostics {

struct DiagnosticTestRow {
  std::string test_name;
  std::string status;  // "pass", "warn", "fail", "error", "info"
  std::uint64_t duration_ms = 0;
  std::string details;  // one line of key=value facts
  std::vector<std::string> errors;
  std::vector<std::string> recommendations;
  friend bool operator==(const DiagnosticTestRow&, const DiagnosticTestRow&) = default;
};

inline constexpr std::size_t kMaxTestRows = 64;

// Appends a row to the process-wide list (at most 64, the oldest dropped).
// Known secrets in its texts are taken out first.
void push_test_row(DiagnosticTestRow row);
// All rows, oldest first; the list is left empty.
std::vector<DiagnosticTestRow> take_test_rows();
// Puts rows taken earlier back in front of those pushed since (a report that
// could not be written loses nothing), keeping the newest 64.
void return_test_rows(std::vector<DiagnosticTestRow> rows);

// {"test_name":..,"status":..,"duration_ms":..,"details":..,"errors":[..],"recommendations":[..]}
void write_json(json::Writer& w, const DiagnosticTestRow& row);
const json::RecordDef<DiagnosticTestRow>& test_row_def();

// Logging forced on for the frame's life (see AppLogger::begin_diagnostic_frame).
class DiagnosticFrame {
 public:
  explicit DiagnosticFrame(app_log::AppLogger& logger) : logger_(logger) { logger_.begin_diagnostic_frame(); }
  ~DiagnosticFrame() { logger_.end_diagnostic_frame(); }
  DiagnosticFrame(const DiagnosticFrame&) = delete;
  DiagnosticFrame& operator=(const DiagnosticFrame&) = delete;

 private:
  app_log::AppLogger& logger_;
};

// What a test says about its own outcome; the name and duration come from the frame.
struct TestRowValues {
  std::string status;
  std::string details;
  std::vector<std::string> errors;
  std::vector<std::string> recommendations;
};

// Whole milliseconds of a duration, truncated.
std::uint64_t whole_millis(std::chrono::nanoseconds elapsed);

// The row of a test whose work failed: status "error", the text as details and
// as the one error.
DiagnosticTestRow error_row(std::string test_name, std::uint64_t duration_ms, const std::string& error);

// Runs `work` (returning Result<T>) in a frame and pushes its row: `row_of(T)`
// on success, the error row otherwise. Returns the work's outcome.
template <class T, class Work, class RowOf>
Result<T> run_diagnostic_test(app_log::AppLogger& logger, std::string test_name, Work&& work, RowOf&& row_of) {
  std::uint64_t duration_ms = 0;
  Result<T> outcome = [&]() -> Result<T> {
    DiagnosticFrame frame(logger);
    const auto start = std::chrono::steady_clock::now();
    struct Measure {
      std::chrono::steady_clock::time_point start;
      std::uint64_t& out;
      ~Measure() { out = whole_millis(std::chrono::steady_clock::now() - start); }
    } measure{start, duration_ms};
    return work();
  }();
  if (!outcome) {
    push_test_row(error_row(std::move(test_name), duration_ms, outcome.error()));
    return outcome;
  }
  TestRowValues values = row_of(*outcome);
  push_test_row({std::move(test_name), std::move(values.status), duration_ms, std::move(values.details),
                 std::move(values.errors), std::move(values.recommendations)});
  return outcome;
}

}  // namespace dikto::diagnostics
