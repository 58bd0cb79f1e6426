// An optional size of the settings (a delivery rule's clipboard threshold):
// the whole unsigned 64-bit range, null, and the numbers it refuses.

#include <gtest/gtest.h>

#include "codec_outcome.hpp"
#include "config/codec/records.hpp"

namespace dikto::config {
namespace {

using testing::at;
using testing::outcome;

TEST(OptionalSize, ClipboardThresholdOfADeliveryRule) {
  const auto rule = [](const std::string& threshold) {
    return outcome<AppInjectionRuleCodec>(R"({"process_name":"x","method":"Auto","clipboard_threshold":)" + threshold +
                                          "}");
  };
  const std::string written = R"({"process_name":"x","method":"Auto","clipboard_threshold":)";
  EXPECT_EQ(rule("0"), written + "0}");
  EXPECT_EQ(rule("18446744073709551615"), written + "18446744073709551615}");
  EXPECT_EQ(rule(" \n\tnull"), R"({"process_name":"x","method":"Auto"})");
  EXPECT_EQ(rule("-1"), at(60, "invalid value: integer `-1`, expected usize"));
  EXPECT_EQ(rule("2.5"), at(61, "invalid type: floating point `2.5`, expected usize"));
  EXPECT_EQ(rule("18446744073709551616"), at(78, "invalid type: floating point `18446744073709552000.0`, expected usize"));
  EXPECT_EQ(rule("\"5\""), at(61, "invalid type: string \"5\", expected usize"));
  EXPECT_EQ(rule("nul"), at(62, "expected ident"));
}

}  // namespace
}  // namespace dikto::config
