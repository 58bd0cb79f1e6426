// Voice commands and their tagged action, read from text and from parsed
// values and written back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_outcome.hpp"
#include "config/codec/records.hpp"

namespace dikto::config {
namespace {

using testing::at;
using testing::at_end;
using testing::check_rows;
using testing::outcome;
using testing::Row;
using testing::value_outcome;

// Context object with all four flags false, as written when an item gives no context.
const std::string kDefaultContext =
    R"({"include_selection":false,"include_clipboard":false,"include_app":false,"include_url":false})";
// The item written back when only id and name are given, with every other field at its default, in
// the order the codec writes them. Its 15 members match the length the array form expects in the
// error rows below.
const std::string kDefaultItem =
    R"({"id":"i","name":"N","description":"","icon":"","category":"custom","is_builtin":false,"enabled":true,)"
    R"("triggers":[],"trigger_match":"prefix","selection_requirement":"none","context":)" + kDefaultContext +
    R"(,"action":{"kind":"ai_prompt","system_prompt":""},"delivery":"instant_insert","created_at":"","updated_at":""})";

// The default item with one piece of its text replaced.
std::string item_with(const std::string& from, const std::string& to) {
  std::string out = kDefaultItem;
  // `from` must occur in kDefaultItem, or find returns npos and replace throws std::out_of_range.
  // Only the first match is replaced.
  out.replace(out.find(from), from.size(), to);
  return out;
}

// Each row gives an input and either the expected text written back or an expected error. The
// number in at() matches the count of characters read up to the offending token. A repeated "id"
// fails at 25, the closing quote of the second key. A missing field fails at the input's length,
// such as 21 for the object keyed "ID", since keys match case-sensitively.
TEST(VoiceCommandCodec, ItemRecord) {
  const auto item = &outcome<VoiceCommandItemCodec>;
  // Only an id: two elements already read back as the default item, but one is an invalid length.
  const std::string one = R"(["i"])";
  // Null is refused for enabled and description, while delivery fails at 13, on the first
  // character of null, with a different message. Category names are case-sensitive. A one-key map
  // such as {"capture":null} reads as that variant, and unknown members such as "extra" are
  // skipped however nested. Context may be an array filled in field order, so [true] sets only
  // include_selection, and a fifth element fails at 33, its first character. In the item's own
  // array form a sixteenth element fails as trailing characters.
  check_rows({
      {"item", item, R"({"id":"i","name":"N"})", kDefaultItem},
      {"item", item, R"(["i","N"])", kDefaultItem},
      {"item", item, "{}", at(2, "missing field `id`")},
      {"item", item, R"({"ID":"i","name":"N"})", at(21, "missing field `id`")},
      {"item", item, R"({"id":"i"})", at(10, "missing field `name`")},
      {"item", item, R"({"id":"i","name":"N","id":"j"})", at(25, "duplicate field `id`")},
      {"item", item, "[]", at(2, "invalid length 0, expected struct VoiceCommandItem with 15 elements")},
      {"item", item, one, at_end(one, "invalid length 1, expected struct VoiceCommandItem with 15 elements")},
      {"item", item, R"({"enabled":null})", at(15, "invalid type: unit value, expected a boolean")},
      {"item", item, R"({"description":null})", at(19, "invalid type: unit value, expected a string")},
      {"item", item, R"({"delivery":null})", at(13, "expected value")},
      {"item", item, R"({"category":"Custom"})",
       at(20, "unknown variant `Custom`, expected one of `ai_selection`, `capture`, `search_web`, "
              "`dictation_keys`, `custom`")},
      {"item", item, R"({"id":"i","name":"N","category":{"capture":null},"extra":[{"a":[null]}]})",
       item_with(R"("category":"custom")", R"("category":"capture")")},
      {"item", item, R"({"id":"i","name":"N","context":[true]})",
       item_with(R"("include_selection":false)", R"("include_selection":true)")},
      {"item", item, R"({"id":"i","name":"N","context":{"include_url":true}})",
       item_with(R"("include_url":false)", R"("include_url":true)")},
      {"item", item, R"({"context":[true,true,true,true,true]})", at(33, "trailing characters")},
      {"item", item, R"({"context":{"include_url":true,"include_url":true}})", at(44, "duplicate field `include_url`")},
      {"item", item, R"({"context":"x"})", at(14, "invalid type: string \"x\", expected struct CommandContextConfig")},
      {"item", item, R"({"id":"i","name":"N","triggers":["a","b"]})",
       item_with(R"("triggers":[])", R"("triggers":["a","b"])")},
      {"item", item, R"(["i","N","","","custom",false,true,[],"prefix","none",[],{"kind":"clipboard"},"silent","c","u","x"])",
       at(96, "trailing characters")},
  });
}

// A value nested `depth` containers deep: arrays, or objects with the key "a".
std::string nested(std::size_t depth, bool objects = false) {
  // Arrays nest as brackets only, so depth 2 gives [[]] and depth 0 gives an empty string.
  if (!objects) return std::string(depth, '[') + std::string(depth, ']');
  std::string out;
  // Objects: depth 3 gives {"a":{"a":{}}}, depth - 1 wrappers around an empty object. Depth must
  // be at least 1 here, since depth - 1 wraps around for 0 and the closing string cannot be built.
  for (std::size_t i = 1; i < depth; ++i) out += R"({"a":)";
  return out + "{}" + std::string(depth - 1, '}');
}

// Members may come in any order, absent fields take empty or null defaults, and members the chosen
// kind has no field for are skipped. A repeated field is an error, but a repeated header key keeps
// its last value, so A ends as "2".
TEST(VoiceCommandCodec, ActionReadFromText) {
  const auto action = &outcome<CommandActionSpecCodec>;
  // All four deep values sit where the kind reads a string, so each fails on type at the end of
  // its text rather than on depth.
  const std::string deep_tag = R"(["note",)" + nested(200) + "]";
  const std::string deep_key = R"({"kind":"key_press","key":)" + nested(200, true) + "}";
  const std::string deep_headers = R"({"kind":"webhook","headers":)" + nested(200, true) + "}";
  const std::string deep_header = R"({"kind":"webhook","headers":{"H":)" + nested(200) + "}}";
  // In the array form the first element is the kind and the rest fill its fields in order. Fewer
  // is fine, but a surplus is reported as a field count that leaves out kind: ["note","a","b"]
  // gives length 2, expected 1. In {"kind":"note","kind"} the duplicate is caught at 21, the key's
  // closing quote, before the missing colon is seen. A value of 1e400 fails only where a field
  // reads it. In ["note","t",1e400] it is skipped, and the length error comes at 18, the closing
  // bracket.
  check_rows({
      {"action", action, R"({"system_prompt":"p","kind":"ai_prompt"})", R"({"kind":"ai_prompt","system_prompt":"p"})"},
      {"action", action, R"({"kind":"ai_prompt","system_prompt":"p"})", R"({"kind":"ai_prompt","system_prompt":"p"})"},
      {"action", action, R"({"kind":"webhook"})", R"({"kind":"webhook","url":"","method":"","headers":{}})"},
      {"action", action, R"({"kind":"note"})", R"({"kind":"note","tag":null})"},
      {"action", action, R"({"kind":"note","tag":null})", R"({"kind":"note","tag":null})"},
      {"action", action, R"({"kind":"search"})", R"({"kind":"search","engine":null,"url_template":null})"},
      {"action", action, R"({"kind":"open_url"})", R"({"kind":"open_url","url_template":null})"},
      {"action", action, R"({"kind":"key_press"})", R"({"kind":"key_press","key":""})"},
      {"action", action, R"({"kind":"punctuation"})", R"({"kind":"punctuation"})"},
      {"action", action, R"({"url":5,"kind":"clipboard","x":{"y":[]}})", R"({"kind":"clipboard"})"},
      {"action", action, R"({"kind":"Clipboard"})",
       at(19, "unknown variant `Clipboard`, expected one of `ai_prompt`, `note`, `search`, `open_url`, "
              "`clipboard`, `key_press`, `punctuation`, `webhook`")},
      {"action", action, R"({"kind":5})", at(9, "invalid type: integer `5`, expected variant identifier")},
      {"action", action, R"({"url":5,"method":null})", at(23, "missing field `kind`")},
      {"action", action, R"({"kind":"note","kind":"note"})", at(21, "duplicate field `kind`")},
      {"action", action, R"("clipboard")",
       at(11, "invalid type: string \"clipboard\", expected internally tagged enum CommandActionSpec")},
      {"action", action, "null", at(4, "invalid type: unit value, expected internally tagged enum CommandActionSpec")},
      {"action", action, R"({"kind":"key_press","key":null})", at(31, "invalid type: unit value, expected a string")},
      {"action", action, R"({"kind":"webhook","url":"a","url":"b"})", at(38, "duplicate field `url`")},
      {"action", action, R"({"kind":"webhook","headers":{"A":"1","A":"2","B":"3"}})",
       R"({"kind":"webhook","url":"","method":"","headers":{"A":"2","B":"3"}})"},
      {"action", action, R"({"kind":"webhook","headers":null})", at(33, "invalid type: unit value, expected a map")},
      {"action", action, R"({"kind":"webhook","headers":[]})", at(31, "invalid type: sequence, expected a map")},
      {"action", action, R"(["search","ddg"])", R"({"kind":"search","engine":"ddg","url_template":null})"},
      {"action", action, "[]", at(2, "missing field `kind`")},
      {"action", action, R"(["punctuation"])", R"({"kind":"punctuation"})"},
      {"action", action, R"(["punctuation",1])", at(17, "invalid length 1, expected 0 elements in sequence")},
      {"action", action, R"(["note","a","b"])", at(16, "invalid length 2, expected 1 element in sequence")},
      {"action", action, R"(["webhook","u","POST",{"H":"v"},4])", at(34, "invalid length 4, expected 3 elements in sequence")},
      {"action", action, R"(["search",5,6])", at(14, "invalid type: integer `5`, expected a string")},
      {"action", action, R"({"kind":"note","tag":[1,2)", at(25, "EOF while parsing a list")},
      {"action", action, R"({"kind":"note",})", at(16, "trailing comma")},
      {"action", action, R"({"kind":"note","kind"})", at(21, "duplicate field `kind`")},
      // Members the kind has no field for are skipped unread, however deep or large.
      {"action", action, R"({"kind":"note","x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       R"({"kind":"note","tag":null})"},
      {"action", action, R"({"x":1e400,"kind":"note","tag":"t"})", R"({"kind":"note","tag":"t"})"},
      {"action", action, R"({"kind":"clipboard","tag":1e400})", R"({"kind":"clipboard"})"},
      {"action", action, R"(["note","t",1e400])", at(18, "invalid length 2, expected 1 element in sequence")},
      {"action", action, R"({"kind":"note","tag":1e400})", at(26, "number out of range")},
      // A member the kind reads is read as its field's type, however deep the
      // value (deeper here than the reader's nesting budget).
      {"action", action, deep_tag, at_end(deep_tag, "invalid type: sequence, expected a string")},
      {"action", action, deep_key, at_end(deep_key, "invalid type: map, expected a string")},
      {"action", action, deep_headers, at_end(deep_headers, "invalid type: map, expected a string")},
      {"action", action, deep_header, at_end(deep_header, "invalid type: sequence, expected a string")},
  });
}

// The same action rules applied to an already parsed value. Its errors carry the message after
// "error: " with no position.
TEST(VoiceCommandCodec, ActionReadFromParsedValue) {
  const auto action = &value_outcome<CommandActionSpecCodec>;
  check_rows({
      {"action", action, R"({"system_prompt":"p","kind":"ai_prompt"})", R"({"kind":"ai_prompt","system_prompt":"p"})"},
      {"action", action, R"({"kind":"webhook","method":"POST"})",
       R"({"kind":"webhook","url":"","method":"POST","headers":{}})"},
      {"action", action, R"({"kind":"clipboard","url":5})", R"({"kind":"clipboard"})"},
      {"action", action, R"({"url":5})", "error: missing field `kind`"},
      {"action", action, R"({"kind":"AiPrompt"})",
       "error: unknown variant `AiPrompt`, expected one of `ai_prompt`, `note`, `search`, `open_url`, "
       "`clipboard`, `key_press`, `punctuation`, `webhook`"},
      {"action", action, R"({"kind":null})", "error: invalid type: unit value, expected variant identifier"},
      {"action", action, R"({"kind":"key_press","key":null})", "error: invalid type: unit value, expected a string"},
      {"action", action, R"(["search","ddg"])", R"({"kind":"search","engine":"ddg","url_template":null})"},
      {"action", action, R"(["punctuation",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {"action", action, "[]", "error: missing field `kind`"},
      {"action", action, R"("note")",
       "error: invalid type: string \"note\", expected internally tagged enum CommandActionSpec"},
  });
}

}  // namespace
}  // namespace dikto::config
