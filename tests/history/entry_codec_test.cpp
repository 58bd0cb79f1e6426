/*
 * Tests the history entry codec in three ways. The writer's compact and pretty JSON is checked
 * against golden fixture files and substring rules, and the mapping between field indexes and
 * member names is checked both ways. Two readers are checked, one taking JSON text and one taking
 * an already parsed nlohmann value. A table of read cases goes through both readers, which must
 * agree on the decoded Entry or on the error message, with the text reader adding a position
 * suffix. Text-only syntax faults are checked with exact positions, and a seeded generator sends
 * ten thousand entries through each layout and both readers as round trips.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <random>

#include "history/entry_codec.hpp"
#include "sample_entries.hpp"

namespace dikto::history {
namespace {

using nlohmann::json;
namespace json_layout = dikto::json;
using testing::full_entry;
using testing::minimal_entry;

// Reads a fixture below the directory given by the DIKTO_FIXTURES_DIR macro. A missing file is a
// non-fatal failure, and the empty string returned then makes the caller's comparison fail as
// well.
std::string read_fixture(const std::string& name) {
  std::ifstream f(std::string(DIKTO_FIXTURES_DIR) + "/history/" + name);
  EXPECT_TRUE(f.good()) << name;
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// ---- writing ---------------------------------------------------------------

TEST(EntryWriter, CompactAndPrettyFormsEqualTheGoldenFiles) {
  // The fixture files end with a newline that the serializer does not emit, so one is appended
  // before comparing.
  EXPECT_EQ(serialize_entry(full_entry(), json_layout::Layout::Compact) + "\n", read_fixture("entry_full.compact.json"));
  EXPECT_EQ(serialize_entry(full_entry(), json_layout::Layout::Pretty) + "\n", read_fixture("entry_full.pretty.json"));
  EXPECT_EQ(serialize_entry(minimal_entry("m", "note"), json_layout::Layout::Pretty) + "\n",
            read_fixture("entry_minimal.pretty.json"));
}

// Each case applies its change to a fresh minimal entry and looks for a fragment of the compact
// text. The fragments include neighbouring keys, commas and the closing brace, so they also pin
// member order and where the object ends.
TEST(EntryWriter, MemberRules) {
  struct Case {
    const char* name;
    std::function<void(Entry&)> change;
    std::string expected;  // a part of the compact form
  };
  const Case cases[] = {
      {"absent optionals are null", [](Entry&) {}, R"("title":null,"content":"text of m","attachments":[],"tags":[],"color":null,"is_pinned":false,"priority":null,"due_date":null,"subtasks":null,)"},
      {"the last four are left out when absent", [](Entry&) {}, R"("pipeline_timing":null})"},
      {"fidelity_flag false is a 36th member", [](Entry& e) { e.fidelity_flag = false; },
       R"("pipeline_timing":null,"fidelity_flag":false})"},
      {"negative note_order", [](Entry& e) { e.note_order = -3; }, R"("note_order":-3,)"},
      {"zero note_order is written", [](Entry&) {}, R"("note_order":0,)"},
      {"full-range integers", [](Entry& e) { e.priority = 255; e.duration_ms = 4294967295u; },
       R"("priority":255,)"},
      {"u32 maximum", [](Entry& e) { e.duration_ms = 4294967295u; }, R"("duration_ms":4294967295,)"},
      {"JSON text is a string", [](Entry& e) { e.pipeline_timing = R"({"v":1,"stt":{}})"; },
       R"("pipeline_timing":"{\"v\":1,\"stt\":{}}")"},
      {"whole second", [](Entry& e) { e.created_at = {1740816900, 0}; }, R"("created_at":"2025-03-01T08:15:00Z")"},
      {"milliseconds", [](Entry& e) { e.created_at = {1740816900, 250000000}; },
       R"("created_at":"2025-03-01T08:15:00.250Z")"},
      {"nanoseconds", [](Entry& e) { e.created_at = {1740816900, 1500}; },
       R"("created_at":"2025-03-01T08:15:00.000001500Z")"},
      {"microseconds", [](Entry& e) { e.created_at = {1740816900, 1000}; },
       R"("created_at":"2025-03-01T08:15:00.000001Z")"},
      {"escapes", [](Entry& e) { e.title = "a\nb\"c\\d\x1b\t/\x7f"; }, "\"title\":\"a\\nb\\\"c\\\\d\\u001b\\t/\x7f\""},
      {"non-ASCII is raw", [](Entry& e) { e.title = "\xce\xb1\xce\xb2 \xf0\x9f\x8e\x99"; },
       "\"title\":\"\xce\xb1\xce\xb2 \xf0\x9f\x8e\x99\""},
      {"subtasks", [](Entry& e) { e.subtasks = std::vector<Subtask>{{"a", true}}; },
       R"("subtasks":[{"title":"a","is_completed":true}],)"},
      {"empty subtasks", [](Entry& e) { e.subtasks = std::vector<Subtask>{}; }, R"("subtasks":[],)"},
  };
  // SCOPED_TRACE tags any failure with the case name, and the whole output is printed so a missing
  // fragment can be seen in context.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e = minimal_entry("m", "note");
    c.change(e);
    std::string out = serialize_entry(e);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
  // The member count is checked through a parse. A minimal entry gives 35 members, and setting
  // fidelity_flag, even to false, adds it as a 36th.
  Entry history = minimal_entry("h");
  EXPECT_EQ(json::parse(serialize_entry(history)).size(), 35u);
  history.fidelity_flag = false;
  EXPECT_EQ(json::parse(serialize_entry(history)).size(), 36u);
}

// The pretty form indents with two spaces and puts a blank after each colon; the compact form has
// no whitespace.
TEST(EntryWriter, SubtaskForms) {
  EXPECT_EQ(serialize_subtask({"x", false}), R"({"title":"x","is_completed":false})");
  EXPECT_EQ(serialize_subtask({"x", true}, json_layout::Layout::Pretty), "{\n  \"title\": \"x\",\n  \"is_completed\": true\n}");
}

// Snake_case names and the camelCase aliases listed resolve to the same index. Matching is exact,
// so other letter case, a trailing blank or the empty string give 39, the value used here for no
// field.
TEST(EntryCodec, FieldFromName) {
  const std::pair<const char*, int> cases[] = {
      {"id", 0},           {"fidelity_flag", 38}, {"stt_replies", 36},   {"durationMs", 21},
      {"targetAppName", 20}, {"noteOrder", 28},   {"fidelityFlag", 38},  {"sttWords", 37},
      {"targetApp", 39},   {"DurationMs", 39},    {"dictationLanguage", 39}, {"createdAt", 39},
      {"isPinned", 39},    {"ID", 39},            {"", 39},              {"duration_ms ", 39},
  };
  for (auto [key, field] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(entry_field_from_name(key), field);
  }
  // Index to name and back must be the identity for every index, so names are unique and each one
  // resolves.
  for (int f = 0; f < kEntryFieldCount; ++f) EXPECT_EQ(entry_field_from_name(entry_field_name(f)), f);
}

// ---- reading ---------------------------------------------------------------

json required_only() {
  // The nine members the readers require. An object with just these decodes to required_entry().
  return json{{"id", "e"},          {"entry_type", "note"}, {"created_at", "2024-05-01T08:00:00Z"},
              {"updated_at", "2024-05-01T08:00:00Z"}, {"sync_status", "synced"}, {"content", "c"},
              {"attachments", json::array()}, {"tags", json::array()}, {"is_pinned", false}};
}

// The array form of full_entry(), cut to n elements.
json array_form(std::size_t n) {
  // Values come from the compact serialization of full_entry() and are placed by field index.
  // Members the writer left out become null, and indexes wrap modulo kEntryFieldCount, so an n
  // above the count yields extra elements.
  json obj = json::parse(serialize_entry(full_entry()));
  json arr = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    auto name = std::string(entry_field_name(static_cast<int>(i % kEntryFieldCount)));
    arr.push_back(obj.contains(name) ? obj[name] : json());
  }
  return arr;
}

// The Entry both readers must produce from required_only(). Its instant is the one written as the
// two time strings there, and every other field keeps its default.
Entry required_entry() {
  Entry e;
  e.id = "e";
  e.entry_type = "note";
  e.created_at = e.updated_at = {1714550400, 0};
  e.sync_status = "synced";
  e.content = "c";
  return e;
}

// One row of the shared reader table. Both readers run each input and must give the same result
// unless text_message says otherwise.
struct ReadCase {
  const char* name;
  std::function<std::string()> input;  // JSON text; the value reader gets it parsed
  std::string message;                        // empty: the read succeeds
  std::function<void(Entry&)> expected = {};  // for successes: changes from required_entry()
  // Needed because nlohmann's default object keeps its keys sorted. The value reader therefore
  // meets members in alphabetical order, while the text reader meets them in text order, and with
  // two faulty members each reports the first one it meets.
  std::string text_message = {};             // when the text reader differs
};

// The required-only object with members added or replaced and keys dropped, as text.
std::string with(std::initializer_list<std::pair<const char*, json>> members,
                 std::initializer_list<const char*> drop = {}) {
  // Dropping runs before setting, so a key named in both ends up set. dump() writes keys in sorted
  // order, not insertion order.
  json j = required_only();
  for (const char* k : drop) j.erase(k);
  for (const auto& [k, v] : members) j[k] = v;
  return j.dump();
}

std::vector<ReadCase> read_cases() {
  // The expectation text for a time member whose JSON type is wrong.
  const std::string kTime = "an RFC 3339 formatted date and time string";
  // Missing fields are reported in declaration order, created_at before content, but a type fault
  // in a present member wins over any missing field. Time strings accept offsets with or without a
  // colon, lower-case t and z, "utc", a U+2212 minus and blanks; 10:00:00+02:00, for example, is
  // read as 08:00:00 UTC.
  return {
      {"empty object", []() -> std::string { return "{}"; }, "missing field `id`"},
      {"required only", []() -> std::string { return required_only().dump(); }, "", [](Entry&) {}},
      {"first missing in declaration order", []() -> std::string { return with({}, {"content", "created_at"}); },
       "missing field `created_at`"},
      {"type fault before missing field", []() -> std::string { return with({{"title", 5}}, {"id"}); },
       "invalid type: integer `5`, expected a string"},
      {"content before title by key order",
       []() -> std::string { return R"({"title":5,"content":7,"id":"e"})"; },
       "invalid type: integer `7`, expected a string", {}, "invalid type: integer `5`, expected a string"},
      {"alias fills the field", []() -> std::string { return with({{"durationMs", 1500}}); }, "",
       [](Entry& e) { e.duration_ms = 1500u; }},
      {"alias and name", []() -> std::string { return with({{"durationMs", 5}, {"duration_ms", 6}}); },
       "duplicate field `duration_ms`"},
      {"null alias and name", []() -> std::string { return with({{"durationMs", nullptr}, {"duration_ms", 6}}); },
       "duplicate field `duration_ms`"},
      {"noteOrder alias", []() -> std::string { return with({{"noteOrder", 3}}); }, "", [](Entry& e) { e.note_order = 3; }},
      {"other case is no field", []() -> std::string { return with({{"NoteOrder", 3}}); }, "", [](Entry&) {}},
      {"camelCase without alias is skipped", []() -> std::string { return with({{"entryType", "note"}}, {"entry_type"}); },
       "missing field `entry_type`"},
      {"isPinned is no alias", []() -> std::string { return with({{"isPinned", true}}, {"is_pinned"}); },
       "missing field `is_pinned`"},
      {"unknown keys of any kind", []() -> std::string { return with({{"zzz", json{{"a", {1, 2, nullptr}}}}, {"AAA", -1.5}}); }, "",
       [](Entry&) {}},
      {"note_order null", []() -> std::string { return with({{"note_order", nullptr}}); }, "invalid type: null, expected i64"},
      {"note_order max", []() -> std::string { return with({{"note_order", 9223372036854775807LL}}); }, "",
       [](Entry& e) { e.note_order = 9223372036854775807LL; }},
      {"note_order min", []() -> std::string { return with({{"note_order", -9223372036854775807LL - 1}}); }, "",
       [](Entry& e) { e.note_order = -9223372036854775807LL - 1; }},
      {"note_order above i64", []() -> std::string { return with({{"note_order", 9223372036854775808ULL}}); },
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"note_order float", []() -> std::string { return with({{"note_order", 1.5}}); },
       "invalid type: floating point `1.5`, expected i64"},
      {"priority 255", []() -> std::string { return with({{"priority", 255}}); }, "", [](Entry& e) { e.priority = 255; }},
      {"priority 256", []() -> std::string { return with({{"priority", 256}}); }, "invalid value: integer `256`, expected u8"},
      {"priority -1", []() -> std::string { return with({{"priority", -1}}); }, "invalid value: integer `-1`, expected u8"},
      {"priority 3.0", []() -> std::string { return with({{"priority", 3.0}}); }, "invalid type: floating point `3.0`, expected u8"},
      {"priority string", []() -> std::string { return with({{"priority", "1"}}); },
       "invalid type: string \"1\", expected u8"},
      {"duration max", []() -> std::string { return with({{"duration_ms", 4294967295u}}); }, "",
       [](Entry& e) { e.duration_ms = 4294967295u; }},
      {"duration above u32", []() -> std::string { return with({{"duration_ms", 4294967296ULL}}); },
       "invalid value: integer `4294967296`, expected u32"},
      {"offset converted to UTC", []() -> std::string { return with({{"created_at", "2024-05-01 10:00:00+02:00"}}); }, "",
       [](Entry&) {}},
      {"lower-case t and z", []() -> std::string { return with({{"updated_at", "2024-05-01t08:00:00z"}}); }, "", [](Entry&) {}},
      {"UTC letters", []() -> std::string { return with({{"updated_at", "2024-05-01T08:00:00 utc"}}); }, "", [](Entry&) {}},
      {"offset without colon", []() -> std::string { return with({{"updated_at", "2024-05-01T09:30:00+0130"}}); }, "",
       [](Entry&) {}},
      {"minus sign U+2212", []() -> std::string { return with({{"updated_at", "2024-05-01T06:00:00\u221202:00"}}); }, "",
       [](Entry&) {}},
      {"fraction and blanks", []() -> std::string { return with({{"due_date", "2024-05-01 08:00 :00.5Z  "}}); }, "",
       [](Entry& e) { e.due_date = time::Instant{1714550400, 500000000}; }},
      {"no offset", []() -> std::string { return with({{"created_at", "2024-05-01T08:00:00"}}); }, "premature end of input"},
      {"date only", []() -> std::string { return with({{"created_at", "2024-05-01"}}); }, "premature end of input"},
      {"month 13", []() -> std::string { return with({{"created_at", "2024-13-01T08:00:00Z"}}); }, "input is out of range"},
      {"February 30", []() -> std::string { return with({{"reminder_at", "2023-02-29T08:00:00Z"}}); }, "input is out of range"},
      {"hour 24", []() -> std::string { return with({{"created_at", "2024-05-01T24:00:00Z"}}); }, "input is out of range"},
      {"trailing text", []() -> std::string { return with({{"created_at", "2024-05-01T08:00:00Z x"}}); }, "trailing input"},
      {"bad separator", []() -> std::string { return with({{"created_at", "2024-05-01X08:00:00Z"}}); },
       "input contains invalid characters"},
      {"bad offset sign", []() -> std::string { return with({{"created_at", "2024-05-01T08:00:00*02:00"}}); },
       "input contains invalid characters"},
      {"time null", []() -> std::string { return with({{"created_at", nullptr}}); }, "invalid type: null, expected " + kTime},
      {"time number", []() -> std::string { return with({{"archived_at", 5}}); }, "invalid type: integer `5`, expected " + kTime},
      {"optional time null", []() -> std::string { return with({{"deleted_at", nullptr}}); }, "", [](Entry&) {}},
      {"attachments null", []() -> std::string { return with({{"attachments", nullptr}}); },
       "invalid type: null, expected a sequence"},
      {"tags element", []() -> std::string { return with({{"tags", {"a", 1}}}); }, "invalid type: integer `1`, expected a string"},
      {"tags", []() -> std::string { return with({{"tags", {"a", ""}}}); }, "", [](Entry& e) { e.tags = {"a", ""}; }},
      {"empty strings", []() -> std::string { return with({{"id", ""}, {"content", ""}, {"title", ""}}); }, "",
       [](Entry& e) { e.id = ""; e.content = ""; e.title = ""; }},
      {"any entry_type", []() -> std::string { return with({{"entry_type", "reminder"}}); }, "",
       [](Entry& e) { e.entry_type = "reminder"; }},
      {"is_pinned null", []() -> std::string { return with({{"is_pinned", nullptr}}); }, "invalid type: null, expected a boolean"},
      {"is_completed number", []() -> std::string { return with({{"is_completed", 1}}); },
       "invalid type: integer `1`, expected a boolean"},
      {"subtasks null", []() -> std::string { return with({{"subtasks", nullptr}}); }, "", [](Entry&) {}},
      {"subtasks empty", []() -> std::string { return with({{"subtasks", json::array()}}); }, "",
       [](Entry& e) { e.subtasks = std::vector<Subtask>{}; }},
      {"subtasks both forms",
       []() -> std::string { return with({{"subtasks", json::array({json::array({"a", false}), {{"title", "b"}, {"is_completed", true}, {"id", 1}}})}}); }, "",
       [](Entry& e) { e.subtasks = std::vector<Subtask>{{"a", false}, {"b", true}}; }},
      {"subtasks not an array", []() -> std::string { return with({{"subtasks", "x"}}); },
       "invalid type: string \"x\", expected a sequence"},
      {"subtask title only", []() -> std::string { return with({{"subtasks", json::array({json::array({"a"})})}}); },
       "invalid length 1, expected struct Subtask with 2 elements"},
      {"subtask empty array", []() -> std::string { return with({{"subtasks", json::array({json::array()})}}); },
       "invalid length 0, expected struct Subtask with 2 elements"},
      {"subtask three elements", []() -> std::string { return with({{"subtasks", json::array({json::array({"a", true, 3})})}}); },
       "invalid length 3, expected fewer elements in array", {}, "trailing characters"},
      {"subtask number title", []() -> std::string { return with({{"subtasks", json::array({json::array({5})})}}); },
       "invalid type: integer `5`, expected a string"},
      {"subtask second not bool", []() -> std::string { return with({{"subtasks", json::array({json::array({"a", "b"})})}}); },
       "invalid type: string \"b\", expected a boolean"},
      {"subtask string", []() -> std::string { return with({{"subtasks", {"x"}}}); },
       "invalid type: string \"x\", expected struct Subtask"},
      {"subtask without is_completed", []() -> std::string { return with({{"subtasks", {{{"title", "a"}}}}}); },
       "missing field `is_completed`"},
      {"subtask without title", []() -> std::string { return with({{"subtasks", {{{"is_completed", true}}}}}); },
       "missing field `title`"},
      {"subtask null title", []() -> std::string { return with({{"subtasks", {{{"title", nullptr}, {"is_completed", true}}}}}); },
       "invalid type: null, expected a string"},
      {"JSON text as map", []() -> std::string { return with({{"pipeline_timing", json::object()}}); },
       "invalid type: map, expected a string"},
      {"JSON text as sequence", []() -> std::string { return with({{"stt_words", json::array()}}); },
       "invalid type: sequence, expected a string"},
      {"JSON text as string", []() -> std::string { return with({{"pipelineTiming", "{\"v\":1}"}}); }, "",
       [](Entry& e) { e.pipeline_timing = "{\"v\":1}"; }},
      {"text order differs from key order", []() -> std::string { return R"({"id":true,"color":1})"; },
       "invalid type: integer `1`, expected a string", {}, "invalid type: boolean `true`, expected a string"},
      {"string escapes in found part", []() -> std::string { return with({{"priority", "q\"\n\x01"}}); },
       R"(invalid type: string "q\"\n\u{1}", expected u8)"},
      {"whole value true", []() -> std::string { return "true"; }, "invalid type: boolean `true`, expected struct Entry"},
      {"whole value null", []() -> std::string { return "null"; }, "invalid type: null, expected struct Entry"},
      {"whole value string", []() -> std::string { return R"("x\"y")"; }, "invalid type: string \"x\\\"y\", expected struct Entry"},
      {"array of 0", []() -> std::string { return array_form(0).dump(); }, "invalid length 0, expected struct Entry with 39 elements"},
      {"array of 19", []() -> std::string { return array_form(19).dump(); }, "invalid length 19, expected struct Entry with 39 elements"},
      {"array of 22", []() -> std::string { return array_form(22).dump(); }, "invalid length 25, expected struct Entry with 39 elements"},
      {"array of 26", []() -> std::string { return array_form(26).dump(); }, "invalid length 26, expected struct Entry with 39 elements"},
      {"array of 27", []() -> std::string { return array_form(27).dump(); }, "",
       [](Entry& e) {
         // Cutting the array to 27 elements leaves the fields not covered at their defaults. The
         // expected value is therefore full_entry() with those fields cleared and note_order back
         // to 0.
         Entry f = full_entry();
         f.stt_provider.reset();
         f.note_order = 0;
         f.active_mode_id = f.active_mode_name = f.context_sources = f.pipeline_timing = std::nullopt;
         f.raw_stt = f.stt_replies = f.stt_words = std::nullopt;
         f.improve_active = f.auto_activated = f.fidelity_flag = std::nullopt;
         e = f;
       }},
      {"array of 39", []() -> std::string { return array_form(39).dump(); }, "", [](Entry& e) { e = full_entry(); }},
      {"array of 40", []() -> std::string { return array_form(40).dump(); }, "invalid length 40, expected fewer elements in array", {},
       "trailing characters"},
      {"array element fault", []() -> std::string { json a = array_form(39); a[11] = 300; return a.dump(); },
       "invalid value: integer `300`, expected u8"},
  };
}

// The text reader's message without its position suffix.
std::string strip_position(const std::string& message) {
  auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// On success, both results must equal required_entry() after the case's edits. On failure, the
// value reader's message must match exactly, and the text reader's must match once its position is
// stripped and must carry that position.
TEST(EntryReaders, SharedRulesAndMessages) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE(c.name);
    std::string input = c.input();
    // The value reader gets the input already parsed by nlohmann, so every case listed here must
    // be valid JSON text.
    auto from_value = entry_from_value(json::parse(input));
    auto from_text = parse_entry_json(input);
    if (c.message.empty()) {
      ASSERT_TRUE(from_value.has_value()) << from_value.error();
      ASSERT_TRUE(from_text.has_value()) << from_text.error();
      Entry expected = required_entry();
      c.expected(expected);
      EXPECT_EQ(*from_value, expected);
      EXPECT_EQ(*from_text, expected);
      continue;
    }
    ASSERT_FALSE(from_value.has_value());
    EXPECT_EQ(from_value.error(), c.message);
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(strip_position(from_text.error()), c.text_message.empty() ? c.message : c.text_message);
    EXPECT_NE(from_text.error().find(" at line "), std::string::npos) << from_text.error();
  }
}

// Faults only text can have, with the position of each message.
TEST(EntryReaders, TextOnlyFaultsAndPositions) {
  // Dropping the opening brace lets a case put its own members first and then append the required
  // ones with the closing brace; "{" + req alone is the required object.
  const std::string req = with({}).substr(1);  // the required members and the closing brace
  // Columns count from 1 and mark the last character read: in the first duplicate case the second
  // "title" key ends at column 21, and "null" reports column 4. Empty input reports column 0.
  // Whitespace after the object is accepted, as are unknown members holding nested arrays and
  // exponents, and an empty expected message means the parse must succeed.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"5", "invalid type: integer `5`, expected struct Entry at line 1 column 1"},
      {"null", "invalid type: null, expected struct Entry at line 1 column 4"},
      {"{\"title\":null,\"title\":\"x\"," + req, "duplicate field `title` at line 1 column 21"},
      {"{\"id\":\"a\",\n\"id\":5," + req, "duplicate field `id` at line 2 column 4"},
      {"{\"zz\":\"abc", "EOF while parsing a string at line 1 column 10"},
      {"{\"zz\":[1,{\"a\":[]}],\"yy\":-1e5," + req, ""},
      {"{" + req + "\n \t\r\n", ""},
      {"{" + req + " x", "trailing characters at line 1 column 186"},
      {"{\"priority\":-0," + req, "invalid type: floating point `-0.0`, expected u8 at line 1 column 14"},
      {"{\"title\":nul," + req, "expected ident at line 1 column 13"},
      {"{\"id\":\"e\",}", "trailing comma at line 1 column 11"},
      {"{\"id\" \"e\"}", "expected `:` at line 1 column 7"},
      {"{\"id\":\"e\" \"x\"}", "expected `,` or `}` at line 1 column 11"},
      {"{5:1}", "key must be a string at line 1 column 2"},
      {"{\"id\":\"e\"", "EOF while parsing an object at line 1 column 9"},
      {"{\"id\":", "EOF while parsing a value at line 1 column 6"},
      {"{\"title\":\"a\\q\"}", "invalid escape at line 1 column 13"},
      {"{\"id\":\"e\",\"note_order\":01}", "invalid number at line 1 column 25"},
      {"[\"e\",\"note\",]", "trailing comma at line 1 column 13"},
      {"[\"e\" 5]", "expected `,` or `]` at line 1 column 6"},
      {"[\"e\",\"note\"", "EOF while parsing a list at line 1 column 11"},
      {"{\"created_at\":\"2024-05-01T08:00:00\"}", "premature end of input at line 1 column 35"},
      {"{\"subtasks\":[[\"a\",true,1]]}", "trailing characters at line 1 column 24"},
      {"{\"subtasks\":[{\"title\":null}]}", "invalid type: null, expected a string at line 1 column 26"},
  };
  // Unlike the shared table, the exact message is compared here, position included.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = parse_entry_json(text);
    if (message.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), message);
    }
  }
}

// ---- generated round trips -------------------------------------------------

class EntryGenerator {
 public:
  // The seed fixes the whole sequence, so any failing entry is reproduced by running again.
  explicit EntryGenerator(std::uint32_t seed) : rng_(seed) {}

  // Builds one random entry, with n put into the id. Each optional is absent on about half the
  // draws. The text mixes quotes, backslashes, control bytes and multi-byte UTF-8, so every string
  // member exercises escaping.
  Entry next(int n) {
    Entry e;
    e.id = "id-" + std::to_string(n) + text(4);
    e.entry_type = pick<std::string>({"history", "note", "task", "snippet", text(6)});
    e.created_at = instant();
    e.updated_at = instant();
    e.sync_status = pick<std::string>({"pending", "synced"});
    e.title = maybe([&] { return text(20); });
    e.content = text(80);
    e.attachments = list();
    e.tags = list();
    e.color = maybe([&] { return text(7); });
    e.is_pinned = coin();
    e.priority = maybe([&] { return static_cast<std::uint8_t>(rng_()); });
    e.due_date = maybe([&] { return instant(); });
    e.subtasks = maybe([&] {
      std::vector<Subtask> s(rng_() % 4);
      for (auto& x : s) x = {text(10), coin()};
      return s;
    });
    e.is_completed = maybe([&] { return coin(); });
    e.reminder_at = maybe([&] { return instant(); });
    e.rrule = maybe([&] { return text(12); });
    e.archived_at = maybe([&] { return instant(); });
    e.deleted_at = maybe([&] { return instant(); });
    // The embedded-JSON members such as pipeline_timing are plain strings to the codec, so
    // arbitrary text is valid for them.
    for (auto* f : {&e.target_app, &e.target_app_name, &e.stt_mode, &e.dictation_language, &e.session_mode,
                    &e.stt_provider, &e.active_mode_id, &e.active_mode_name, &e.context_sources,
                    &e.pipeline_timing, &e.raw_stt, &e.stt_replies, &e.stt_words}) {
      *f = maybe([&] { return text(30); });
    }
    for (auto* f : {&e.duration_ms, &e.word_count, &e.stt_latency_ms}) {
      *f = maybe([&] { return static_cast<std::uint32_t>(rng_()); });
    }
    // Two 32-bit draws are joined so note_order spans the full signed 64-bit range, negatives
    // included.
    e.note_order = static_cast<std::int64_t>((std::uint64_t{rng_()} << 32) | rng_());
    for (auto* f : {&e.improve_active, &e.auto_activated, &e.fidelity_flag}) *f = maybe([&] { return coin(); });
    return e;
  }

 private:
  // Uses the low bit of one 32-bit draw.
  bool coin() { return rng_() & 1; }
  template <class T>
  T pick(std::initializer_list<T> options) {
    // Every option is built before the draw, so a text(6) option consumes random numbers even when
    // it is not picked.
    return options.begin()[rng_() % options.size()];
  }
  template <class F>
  auto maybe(F make) -> std::optional<decltype(make())> {
    // make runs only when the coin decides the value is present, so absent fields consume no
    // further draws.
    if (coin()) return std::nullopt;
    return make();
  }
  // Text mixing ASCII, escapes, control characters and multi-byte characters.
  std::string text(std::size_t max) {
    static const char* const pieces[] = {"a", "Z", " ", "\"", "\\", "\n", "\t", "\x01", "\x1f", "/", "\x7f",
                                         "\xc3\xa9", "\xce\xb1", "\xe2\x82\xac", "\xf0\x9f\x8e\x99", "{", "]", "0"};
    std::string s;
    // The length is drawn from 0 to max pieces, not bytes, so a string can reach four times max
    // bytes when it is made of four-byte characters.
    for (std::size_t i = 0, n = rng_() % (max + 1); i < n; ++i) s += pieces[rng_() % std::size(pieces)];
    return s;
  }
  std::vector<std::string> list() {
    // Zero to two elements, so empty lists come up often.
    std::vector<std::string> v(rng_() % 3);
    for (auto& s : v) s = text(8);
    return v;
  }
  time::Instant instant() {
    // Years 0000 to 9999; whole seconds, milliseconds, microseconds or nanoseconds.
    constexpr std::int64_t lo = -62167219200, hi = 253402300799;
    // Reduces a 64-bit draw modulo the width of the range to pick whole seconds from lo to hi
    // inclusive.
    std::int64_t secs = lo + static_cast<std::int64_t>(((std::uint64_t{rng_()} << 32) | rng_()) %
                                                       static_cast<std::uint64_t>(hi - lo + 1));
    std::int32_t nanos = static_cast<std::int32_t>(rng_() % 1000000000);
    // Truncates the fraction to a precision class. Case 0 gives whole seconds, and for nanos
    // 123456789 case 1 keeps 123000000 and case 2 keeps 123456000. This way every fraction length
    // the writer has is produced.
    switch (rng_() % 4) {
      case 0: nanos = 0; break;
      case 1: nanos -= nanos % 1000000; break;
      case 2: nanos -= nanos % 1000; break;
      default: break;
    }
    return {secs, nanos};
  }

  std::mt19937 rng_;
};

// Each of the 10000 entries must come back equal from both readers in both layouts. The text is
// printed on failure, and ASSERT stops at the first mismatch.
TEST(EntryReaders, GeneratedEntriesRoundTripThroughBothReadersAndForms) {
  // A fixed seed makes the run deterministic from one run to the next.
  EntryGenerator gen(20261214);
  for (int i = 0; i < 10000; ++i) {
    Entry e = gen.next(i);
    for (json_layout::Layout style : {json_layout::Layout::Compact, json_layout::Layout::Pretty}) {
      std::string text = serialize_entry(e, style);
      auto from_text = parse_entry_json(text);
      ASSERT_TRUE(from_text.has_value()) << from_text.error() << "\n" << text;
      ASSERT_EQ(*from_text, e) << text;
      auto from_value = entry_from_value(json::parse(text));
      ASSERT_TRUE(from_value.has_value()) << from_value.error() << "\n" << text;
      ASSERT_EQ(*from_value, e) << text;
    }
  }
}

}  // namespace
}  // namespace dikto::history
