// Optional members of the stored records: the word null and what only looks
// like it, an entry's dates with an offset, and the single-member writers of
// an entry in both layouts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/codecs.hpp"
#include "core/time.hpp"
#include "history/entry_codec.hpp"
#include "history/pipeline_timing.hpp"
#include "sample_entries.hpp"

namespace dikto::history {
namespace {

// Each text closes the record after the "llm" key; leading blanks before null are accepted, while
// "nul", "nil" and an unterminated "nul" make the whole record unreadable.
TEST(OptionalMembers, NullAndWhatOnlyLooksLikeIt) {
  const std::string base = R"({"v":1,"stt_ms":5,"total_ms":5,"stt":{"provider":"p"},"llm":)";
  const struct {
    const char* value;
    bool readable;
  } timings[] = {
      {"null}", true}, {" \t\r\n null}", true}, {"nul}", false}, {"nil}", false}, {"nul", false},
      {"{\"provider\":\"q\"}}", true},
  };
  for (const auto& t : timings) {
    const auto timing = pipeline_timing::parse_pipeline_timing(base + t.value);
    EXPECT_EQ(timing.has_value(), t.readable) << t.value;
    // Only the null cases expect an empty llm; the provider-object case is readable and holds a
    // value.
    if (timing && std::string_view(t.value).find("null") != std::string_view::npos) {
      EXPECT_EQ(timing->llm, std::nullopt);
    }
  }
  // The messages of the optional reader every record shares, with where
  // reading stopped.
  using OptionalText = dikto::json::OptionalCodec<dikto::json::StringCodec>;
  // The second line of "  \n null x" is " null x", whose seventh character is the trailing x.
  const std::pair<const char*, const char*> messages[] = {
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nil", "expected ident at line 1 column 2"},
      {"  \n null x", "trailing characters at line 2 column 7"},
  };
  for (const auto& [text, message] : messages) {
    const auto read = dikto::json::read_whole_text<OptionalText>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message);
  }
  // Blanks on both sides of null are skipped, and the result is an empty optional, not an error.
  const auto spaced = dikto::json::read_whole_text<OptionalText>(" \t\n null ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, std::nullopt);
}

TEST(OptionalMembers, DatesWithAnOffsetAreHeldInUtc) {
  // The offset is folded into the time: 03:04:05 at +02:00 is held as 01:04:05 UTC.
  const auto due = optional_datetime_from_value(nlohmann::json("2025-01-02T03:04:05+02:00"));
  ASSERT_TRUE(due) << due.error();
  ASSERT_TRUE(*due);
  EXPECT_EQ(time::format_rfc3339(**due), "2025-01-02T01:04:05Z");
  const auto none = optional_datetime_from_value(nlohmann::json(nullptr));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  // A number is rejected with a type error rather than taken as a timestamp.
  const auto number = optional_datetime_from_value(nlohmann::json(5));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");

  // The same element in an entry's positional form.
  nlohmann::json positional = nlohmann::json::array();
  // ordered_json keeps the keys in the order serialize_entry wrote them, so pushing each value in
  // turn gives the positional array form. Only due_date is replaced, by a date with an offset.
  const auto keyed = nlohmann::ordered_json::parse(serialize_entry(testing::minimal_entry("d", "task")));
  for (const auto& [key, value] : keyed.items()) {
    positional.push_back(nlohmann::json::parse(key == "due_date" ? R"("2025-01-02T03:04:05+02:00")" : value.dump()));
  }
  const auto entry = entry_from_value(positional);
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE(entry->due_date);
  EXPECT_EQ(time::format_rfc3339(*entry->due_date), "2025-01-02T01:04:05Z");

  // An object where a list belongs is an error, and an empty array reads as a present but empty
  // list, distinct from nullopt.
  const auto subtasks = optional_subtask_list_from_value(nlohmann::json::object());
  ASSERT_FALSE(subtasks);
  EXPECT_NE(subtasks.error().find("expected a sequence"), std::string::npos) << subtasks.error();
  const auto empty = optional_subtask_list_from_value(nlohmann::json::array());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::optional(std::vector<Subtask>{}));
}

TEST(OptionalMembers, EntryMembersInBothLayouts) {
  // A negative note order, priority 255 and an empty subtask list are each written on their own
  // two-space-indented line in the pretty layout.
  Entry e = testing::minimal_entry("w", "task");
  e.note_order = -3;
  e.priority = 255;
  e.subtasks = std::vector<Subtask>{};
  const std::string pretty = serialize_entry(e, dikto::json::Layout::Pretty);
  for (const char* part : {"\n  \"note_order\": -3,", "\n  \"priority\": 255,", "\n  \"subtasks\": [],"}) {
    EXPECT_NE(pretty.find(part), std::string::npos) << part << "\n" << pretty;
  }
  // Cleared optionals are written as explicit null members, not dropped, in both the compact and
  // pretty layouts.
  e.priority = std::nullopt;
  e.subtasks = std::nullopt;
  const std::string compact = serialize_entry(e);
  EXPECT_NE(compact.find(R"("priority":null,)"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("subtasks":null,)"), std::string::npos) << compact;
  EXPECT_NE(serialize_entry(e, dikto::json::Layout::Pretty).find("\n  \"subtasks\": null,"), std::string::npos);
}

}  // namespace
}  // namespace dikto::history
