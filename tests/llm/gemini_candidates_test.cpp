// A Gemini reply whose candidate list is null, empty or absent.

#include <gtest/gtest.h>

#include "llm/exchange.hpp"
#include "llm/wire_records.hpp"

namespace dikto::llm {
namespace {

// Checks that read_reply decodes a Gemini body whose candidates field is null, or missing as in
// "{}", to std::nullopt, for which first_candidate_text gives an empty string. An empty array
// stays a present but empty list, and the non-JSON token nil is rejected.
TEST(GeminiCandidates, NullIsNoList) {
  for (const char* body : {R"({"candidates":null})", R"({"candidates": 
 null,"modelVersion":"x"})", "{}"}) {
    const auto reply = read_reply<GeminiResponse>(body);
    ASSERT_TRUE(reply) << body << ": " << reply.error();
    EXPECT_EQ(reply->candidates, std::nullopt) << body;
    EXPECT_EQ(first_candidate_text(*reply), "") << body;
  }
  const auto empty = read_reply<GeminiResponse>(R"({"candidates":[]})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->candidates);
  EXPECT_TRUE(empty->candidates->empty());
  EXPECT_FALSE(read_reply<GeminiResponse>(R"({"candidates":nil})"));
}

}  // namespace
}  // namespace dikto::llm
