// The JSON form of the analysis of config.json against golden texts.

#include "diagnostics/config_diagnostic.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dikto::diagnostics {
namespace {

TEST(ConfigDiagnostic, JsonForm) {
  const std::string nasty = "a\"b\\c\n\x01/é";
  const std::string escaped = R"("a\"b\\c\n\u0001/é")";
  const struct {
    const char* name;
    std::string body;
    std::string golden;
  } cases[] = {
      {"empty diagnostic", serialize_config_diagnostic({.config_path = "C:\\d\\config.json",
                                                         .recording_mode = "Hold"}),
       R"({"config_path":"C:\\d\\config.json","config_exists":false,"hotkey":null,"toggle_hotkey":null,)"
       R"("dictation_enabled":false,"recording_mode":"Hold","parsing_errors":[],"warnings":[],"recommendations":[]})"},
      {"diagnostic", serialize_config_diagnostic({"p", true, "Ctrl+Win", "F9", true, "Toggle", {nasty},
                                                   {"w1", "w2"}, {"r"}}),
       R"({"config_path":"p","config_exists":true,"hotkey":"Ctrl+Win","toggle_hotkey":"F9",)"
       R"("dictation_enabled":true,"recording_mode":"Toggle","parsing_errors":[)" + escaped +
           R"(],"warnings":["w1","w2"],"recommendations":["r"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.body, c.golden);
  }
}

}  // namespace
}  // namespace dikto::diagnostics
