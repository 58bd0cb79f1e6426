// The diagnostics page's tests called as the page calls them: each answers
// its record and leaves one row in the list of test rows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "diagnostics/test_rows.hpp"
#include "harness.hpp"

namespace dikto::commands {
namespace {

using namespace testing;

class DiagnosticTests : public ::testing::Test {
 protected:
  // Rows left by other tests are drained before, and any left by this test after, so each test
  // sees only its own rows.
  DiagnosticTests() { (void)diagnostics::take_test_rows(); }
  ~DiagnosticTests() override { (void)diagnostics::take_test_rows(); }

  Harness h;
};

TEST_F(DiagnosticTests, SystemInformationAndTheHealthCheck) {
  const auto info = h.call("get_diagnostic_system_info");
  ASSERT_TRUE(info.ok) << info.json;
  const auto parsed = nlohmann::ordered_json::parse(info.json);
  // The simulated platform reports linux and pid 4242.
  EXPECT_EQ(parsed["os_name"], "linux");
  EXPECT_EQ(parsed["pid"], 4242);
  EXPECT_EQ(parsed["dikto_config_exists"], true);  // the state saved its settings
  EXPECT_TRUE(diagnostics::take_test_rows().empty()) << "system information leaves no row";

  h.t.state->logger->reconfigure({.enabled = false, .level = config::LogLevel::Warn, .max_records = 100});
  // DISM is scripted to exit with 0 and print the repairable message, from which the check derives
  // its status.
  h.t.launcher->script_run("DISM", platform::CapturedRun{{0, {}}, "", "The component store is repairable."});
  const auto check = h.call("run_system_health_check");
  ASSERT_TRUE(check.ok) << check.json;
  EXPECT_EQ(nlohmann::ordered_json::parse(check.json)["dism_status"], "Component store is repairable");
  // The logging configuration after the check equals the one set before it, so the check leaves
  // logging as it found it.
  EXPECT_EQ(h.t.state->logger->current_config(), (config::LoggingConfig{false, config::LogLevel::Warn, 100, false}));
  const auto rows = diagnostics::take_test_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].test_name, "System health (DISM)");
  EXPECT_EQ(rows[0].status, "info");
  // The row's details join key=value pairs with spaces, the DISM status first.
  EXPECT_EQ(rows[0].details, "dism_status=Component store is repairable vc_redist=true");
  EXPECT_EQ(rows[0].recommendations.size(), 2u);
}

}  // namespace
}  // namespace dikto::commands
