// The settings the logger reads from config.json before the settings store
// is loaded.

#include "config/startup_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/codec/app_config_codec.hpp"

namespace dikto::config {
namespace {

// Each case yields either a fully read LoggingConfig or the whole default, never a mix. For
// example, "without max_records" has a valid enabled and level but still gets defaults. The object
// form ignores unknown members such as "x" and may omit capture_llm_polish. The array form needs
// three or four elements.
TEST(StartupSettings, LoggingMemberOrTheWholeDefault) {
  // The fields are in the order enabled, level, max_records, capture_llm_polish, which is the
  // order the object case maps onto.
  const LoggingConfig defaults{false, LogLevel::Info, 2000, false};
  // nested(3) gives "[[[]]]". Inside the top-level object, nested(127) makes 128 levels in all,
  // which is accepted. nested(128) makes 129, which falls back to defaults.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    const char* name;
    std::string text;
    LoggingConfig out;
  };
  // max_records is bounded by unsigned 32 bits: 4294967295 is kept and 4294967296 falls back.
  // Level names match only with this exact capitalisation, and Trace is refused.
  const std::vector<Case> cases = {
      {"object", R"({"logging":{"enabled":true,"level":"Warn","max_records":7,"capture_llm_polish":true,"x":1}})",
       {true, LogLevel::Warn, 7, true}},
      {"without capture_llm_polish", R"({"logging":{"enabled":true,"level":"Debug","max_records":0}})",
       {true, LogLevel::Debug, 0, false}},
      {"array of three", R"({"logging":[true,"Error",9]})", {true, LogLevel::Error, 9, false}},
      {"array of four", R"({"logging":[true,"Error",9,true]})", {true, LogLevel::Error, 9, true}},
      {"without max_records", R"({"logging":{"enabled":true,"level":"Warn"}})", defaults},
      {"array of two", R"({"logging":[true,"Warn"]})", defaults},
      {"array of five", R"({"logging":[true,"Warn",1,false,0]})", defaults},
      {"level Trace", R"({"logging":{"enabled":true,"level":"Trace","max_records":1}})", defaults},
      {"level in lower case", R"({"logging":{"enabled":true,"level":"warn","max_records":1}})", defaults},
      {"negative max_records", R"({"logging":{"enabled":true,"level":"Warn","max_records":-1}})", defaults},
      {"max_records beyond 32 bits", R"({"logging":{"enabled":true,"level":"Warn","max_records":4294967296}})",
       defaults},
      {"largest max_records", R"({"logging":{"enabled":true,"level":"Warn","max_records":4294967295}})",
       {true, LogLevel::Warn, 4294967295u, false}},
      {"no logging member", R"({"hotkey":"Ctrl+Win"})", defaults},
      {"top level array", R"([{"logging":{"enabled":true,"level":"Warn","max_records":1}}])", defaults},
      {"not JSON", "{logging:", defaults},
      {"trailing characters", R"({"logging":[true,"Warn",1]} x)", defaults},
      {"128 levels", R"({"logging":[true,"Warn",1],"deep":)" + nested(127) + "}", {true, LogLevel::Warn, 1, false}},
      {"129 levels", R"({"logging":[true,"Warn",1],"deep":)" + nested(128) + "}", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the logging part of the result is compared, so any other read settings do not affect
    // these cases.
    EXPECT_EQ(read_startup_settings(c.text, defaults).logging, c.out);
  }
}

// The record is written with the same pretty serializer that saving uses. Both a provider key and
// the device token must then appear in the secrets read from that text.
TEST(StartupSettings, SecretsOfAReadableRecord) {
  config::AppConfig c;
  c.provider_keys["openai"] = "sk-test-abcdef123456";
  c.device_token = "token-9876543210";
  std::string text;
  config::serialize_app_config_pretty(c, text);
  // Empty defaults are enough here because only secrets are checked.
  auto read = read_startup_settings(text, {});
  EXPECT_NE(std::find(read.secrets.begin(), read.secrets.end(), "sk-test-abcdef123456"), read.secrets.end());
  EXPECT_NE(std::find(read.secrets.begin(), read.secrets.end(), "token-9876543210"), read.secrets.end());
}

}  // namespace
}  // namespace dikto::config
