// The diagnostics page's tests called as the page calls them: each answers
// its record and leaves one row in the list of test rows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "core/log.hpp"
#include "diagnostics/test_rows.hpp"
#include "harness.hpp"
#include "support/compact_json.hpp"
#include "hotkey/engine.hpp"

namespace dikto::commands {
namespace {

using namespace testing;

class DiagnosticTests : public ::testing::Test {
 protected:
  DiagnosticTests() { (void)diagnostics::take_test_rows(); }
  ~DiagnosticTests() override { (void)diagnostics::take_test_rows(); }

  Harness h;
};

TEST_F(DiagnosticTests, SystemInformationAndTheHealthCheck) {
  const auto info = h.call("get_diagnostic_system_info");
  ASSERT_TRUE(info.ok) << info.json;
  const auto parsed = nlohmann::ordered_json::parse(info.json);
  EXPECT_EQ(parsed["os_name"], "linux");
  EXPECT_EQ(parsed["pid"], 4242);
  EXPECT_EQ(parsed["dikto_config_exists"], true);  // the state saved its settings
  EXPECT_TRUE(diagnostics::take_test_rows().empty()) << "system information leaves no row";

  h.t.state->logger->reconfigure({.enabled = false, .level = config::LogLevel::Warn, .max_records = 100});
  h.t.launcher->script_run("DISM", platform::CapturedRun{{0, {}}, "", "The component store is repairable."});
  const auto check = h.call("run_system_health_check");
  ASSERT_TRUE(check.ok) << check.json;
  EXPECT_EQ(nlohmann::ordered_json::parse(check.json)["dism_status"], "Component store is repairable");
  EXPECT_EQ(h.t.state->logger->current_config(), (config::LoggingConfig{false, config::LogLevel::Warn, 100, false}));
  const auto rows = diagnostics::take_test_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].test_name, "System health (DISM)");
  EXPECT_EQ(rows[0].status, "info");
  EXPECT_EQ(rows[0].details, "dism_status=Component store is repairable vc_redist=true");
  EXPECT_EQ(rows[0].recommendations.size(), 2u);
}

TEST_F(DiagnosticTests, HookProbeAndKeyCapture) {
  const auto probe = h.call("run_hook_installation_test");
  ASSERT_TRUE(probe.ok) << probe.json;
  const auto reply = nlohmann::ordered_json::parse(probe.json);
  EXPECT_EQ(reply["hook_handle"], "0x2A");
  EXPECT_EQ(reply["error_message"], "WH_KEYBOARD_LL install probe succeeded (handle 0x2A)");

  EXPECT_EQ(h.call("run_key_capture_test", R"({"durationSecs":-1})"),
            error("invalid args `durationSecs` for command `run_key_capture_test`: invalid value: integer `-1`, "
                  "expected u64"));
  EXPECT_EQ(h.call("run_key_capture_test", R"({"durationSecs":0})"),
            ok(R"({"success":false,"keys_captured":0,"duration_secs":1,"modifier_keys_seen":[],)"
               R"("errors":["No keys were captured.",)"
               R"("If you pressed keys, another app or policy may be blocking input capture."]})"));

  const auto rows = diagnostics::take_test_rows();
  ASSERT_EQ(rows.size(), 2u) << "a refused argument runs nothing";
  EXPECT_EQ(rows[0].test_name, "Hook install probe");
  EXPECT_EQ(rows[0].status, "pass");
  EXPECT_EQ(rows[0].details.rfind("hook_handle=0x2A error_code=0 thread_id=", 0), 0u) << rows[0].details;
  EXPECT_TRUE(rows[0].errors.empty());
  EXPECT_EQ(rows[0].recommendations.size(), 2u);
  EXPECT_EQ(rows[1].test_name, "Key capture");
  EXPECT_EQ(rows[1].status, "fail");
  EXPECT_EQ(rows[1].details, "keys_captured=0 duration_secs=1");
  EXPECT_GE(rows[1].duration_ms, 1000u);
  EXPECT_EQ(rows[1].errors.size(), 2u);
}

// A secret typed as a hotkey is answered to the page but never kept in a row.
TEST_F(DiagnosticTests, HotkeyTextsTheParserRefuses) {
  const std::string secret = "sk-proj-Zx81Kq0PLm2Vb7Ns4Rt9Wy3Uc6";
  log::set_secrets({secret});
  const struct {
    std::string text;
    std::string details;
  } cases[] = {
      {"", "hotkey= parsed=false would_trigger=false"},
      {secret, "hotkey=[secret redacted] parsed=false would_trigger=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reply = h.call("run_hotkey_matching_test", nlohmann::json{{"hotkeyStr", c.text}}.dump());
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto parsed = nlohmann::ordered_json::parse(reply.json);
    EXPECT_EQ(parsed["parsed_successfully"], false);
    EXPECT_EQ(parsed["test_events"], nlohmann::ordered_json::array());
    const auto rows = diagnostics::take_test_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].test_name, "Hotkey match (10s)");
    EXPECT_EQ(rows[0].status, "fail");
    EXPECT_EQ(rows[0].details, c.details);
    EXPECT_EQ(diagnostics::take_test_rows().size(), 0u);
    EXPECT_EQ(dikto::testing::compact(rows[0]).find(secret), std::string::npos);
  }
  log::set_secrets({});
}

TEST_F(DiagnosticTests, ConfigurationAnalysisAndModifierSnapshot) {
  std::ofstream(h.t.dir.path() / "config.json", std::ios::trunc) << "{}";
  const auto analysis = h.call("analyze_dikto_config_diagnostic");
  ASSERT_TRUE(analysis.ok) << analysis.json;
  EXPECT_EQ(nlohmann::ordered_json::parse(analysis.json)["recording_mode"], "Both");
  std::ofstream(h.t.dir.path() / "config.json", std::ios::trunc) << "{,";
  ASSERT_TRUE(h.call("analyze_dikto_config_diagnostic").ok);

  hotkey::update_modifiers(hotkey::Key::ShiftLeft, true);
  EXPECT_EQ(h.call("get_modifier_state"), ok("[false,false,true,false]"));
  hotkey::update_modifiers(hotkey::Key::ShiftLeft, false);

  const auto rows = diagnostics::take_test_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].test_name, "Analyze config");
  EXPECT_EQ(rows[0].status, "warn");
  EXPECT_EQ(rows[0].details.substr(rows[0].details.find(" exists")), " exists=true dictation_enabled=false");
  EXPECT_EQ(rows[0].recommendations.size(), 2u);
  EXPECT_EQ(rows[1].status, "fail");
  ASSERT_EQ(rows[1].errors.size(), 1u);
  EXPECT_EQ(rows[1].errors[0].rfind("Failed to parse JSON: ", 0), 0u);
  EXPECT_EQ(rows[2], (diagnostics::DiagnosticTestRow{"Modifier state snapshot", "info", rows[2].duration_ms,
                                                     "ctrl=false alt=false shift=true meta=false", {}, {}}));
}

}  // namespace
}  // namespace dikto::commands
