/*
 * Checks the sync wire records against fixed texts. A table of reply texts is read through each
 * codec and reduced to one line: either a compact description of the record, or the reader's
 * error. The push-body, dictionary-term and summary writers are compared with golden text, and
 * then re-read in member order by Python's json module when it is available. Written sync times
 * are checked to sort byte-wise in the same order as their instants, over random instants. Each
 * Python check skips rather than fails when the interpreter is missing, and by then the C++
 * assertions in that test have already run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sync/records.hpp"
#include "sync/sync_support.hpp"

namespace dikto::sync {
namespace {

using testing::run_python;

// What a reply reads as, in one line: the record's own compact form, or
// "error: " and the reader's text.
template <class Codec, class Describe>
std::string outcome(std::string_view text, Describe describe) {
  // read_reply yields either a record or an error. Testing it as a bool picks the branch, so one
  // string type covers both successes and failures in the table below.
  auto record = read_reply<Codec>(text);
  return record ? describe(*record) : "error: " + record.error();
}

// The time is printed verbatim, so a row can compare the whole reply, server time included, in one
// string.
std::string describe_push(const PushResponse& r) {
  return fmt::format("accepted {} conflicts {} at {}", r.accepted, r.conflicts, r.server_time);
}

std::string describe_pull(const PullResponse& r) {
  std::string out = fmt::format("more {} at {}:", r.has_more, r.server_time);
  // Each item is bracketed with its fields in a fixed order, and the deleted flag is printed as a
  // number. An absent flag therefore shows as the 0 the reader filled in.
  for (const auto& i : r.items) out += fmt::format(" [{} {} {} {} {}]", i.bucket, i.id, i.payload, i.updated_at, i.deleted);
  return out;
}

// One table row: a test name, the function that reads the text, the raw reply text and the single
// line it must produce.
struct ReplyRow {
  const char* name;
  // Takes the reply text and returns either the description or "error: " followed by the reader's
  // message.
  std::string (*read)(std::string_view);
  const char* text;
  const char* expected;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const ReplyRow& row, std::ostream* os) { *os << row.name; }

std::string as_push_reply(std::string_view t) { return outcome<PushResponseCodec>(t, describe_push); }
std::string as_pull_reply(std::string_view t) { return outcome<PullResponseCodec>(t, describe_pull); }
std::string as_summary(std::string_view t) { return outcome<SyncSummaryCodec>(t, serialize_sync_summary); }
std::string as_term(std::string_view t) { return outcome<DictionaryPayloadCodec>(t, serialize_dictionary_payload); }
// Only the secret is shown, so any extra members that the reader ignores cannot change the
// expected line.
std::string as_secret_reply(std::string_view t) {
  return outcome<SecretResponseCodec>(t, [](const SecretResponse& r) { return "secret " + r.secret; });
}

class ReplyRows : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(ReplyRows, ReadAsTheServiceRecordsSay) {
  const ReplyRow& row = GetParam();
  EXPECT_EQ(row.read(row.text), row.expected);
}

// Error columns count from 1. For example, the missing `conflicts` error is at column 32, the
// closing brace of the 32-character text, where the reader finds the object ended. After the
// 47-character pull object, a space followed by `{` reports column 49, while a bare `x` reports
// column 48. The last lambda names each instance after its row, so every row name must be unique
// and valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    WireRecords, ReplyRows,
    ::testing::Values(
        ReplyRow{"push_reply", as_push_reply, R"({"accepted":2,"conflicts":0,"server_time":"t"})", "accepted 2 conflicts 0 at t"},
        ReplyRow{"push_reply_without_conflicts", as_push_reply, R"({"accepted":2,"server_time":"t"})",
                 "error: missing field `conflicts` at line 1 column 32"},
        ReplyRow{"push_reply_conflicts_a_list", as_push_reply, R"({"accepted":2,"conflicts":[],"server_time":"t"})",
                 "error: invalid type: sequence, expected u32 at line 1 column 26"},
        ReplyRow{"push_reply_accepted_negative", as_push_reply, R"({"accepted":-1,"conflicts":0,"server_time":"t"})",
                 "error: invalid value: integer `-1`, expected u32 at line 1 column 14"},
        ReplyRow{"push_reply_accepted_past_u32", as_push_reply, R"({"accepted":4294967296,"conflicts":0,"server_time":"t"})",
                 "error: invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
        ReplyRow{"push_reply_largest_u32", as_push_reply, R"({"accepted":4294967295,"conflicts":0,"server_time":"t"})",
                 "accepted 4294967295 conflicts 0 at t"},
        ReplyRow{"pull_item_without_deleted_is_live", as_pull_reply,
                 R"({"items":[{"id":"a","bucket":"modes","payload":"{}","updated_at":"u"}],"has_more":false,"server_time":"s"})",
                 "more false at s: [modes a {} u 0]"},
        ReplyRow{"pull_item_deleted_in_any_order", as_pull_reply,
                 R"({"server_time":"s","has_more":true,"items":[{"deleted":1,"updated_at":"u","payload":"{}","bucket":"dictionary","id":"d"}]})",
                 "more true at s: [dictionary d {} u 1]"},
        ReplyRow{"pull_item_deleted_null_fails_the_page", as_pull_reply,
                 R"({"items":[{"id":"a","bucket":"b","payload":"{}","updated_at":"u","deleted":null}],"has_more":false,"server_time":"s"})",
                 "error: invalid type: unit value, expected i32 at line 1 column 79"},
        ReplyRow{"pull_item_deleted_past_i32", as_pull_reply,
                 R"({"items":[{"id":"a","bucket":"b","payload":"{}","updated_at":"u","deleted":2147483648}],"has_more":false,"server_time":"s"})",
                 "error: invalid value: integer `2147483648`, expected i32 at line 1 column 85"},
        ReplyRow{"pull_item_payload_an_object_fails_the_page", as_pull_reply,
                 R"({"items":[{"id":"a","bucket":"b","payload":{},"updated_at":"u"}],"has_more":false,"server_time":"s"})",
                 "error: invalid type: map, expected a string at line 1 column 43"},
        ReplyRow{"pull_reply_extra_members_at_every_level", as_pull_reply,
                 R"({"cursor":{"x":[1,2]},"items":[{"id":"a","bucket":"b","payload":"p","updated_at":"u","rev":7}],"has_more":false,"server_time":"s"})",
                 "more false at s: [b a p u 0]"},
        ReplyRow{"pull_reply_member_twice", as_pull_reply, R"({"items":[],"has_more":false,"has_more":true,"server_time":"s"})",
                 "error: duplicate field `has_more` at line 1 column 39"},
        ReplyRow{"pull_reply_trailing_white_space", as_pull_reply, "{\"items\":[],\"has_more\":false,\"server_time\":\"s\"} \n\t",
                 "more false at s:"},
        ReplyRow{"pull_reply_second_value", as_pull_reply, R"({"items":[],"has_more":false,"server_time":"s"} {})",
                 "error: trailing characters at line 1 column 49"},
        ReplyRow{"pull_reply_other_text_after", as_pull_reply, R"({"items":[],"has_more":false,"server_time":"s"}x)",
                 "error: trailing characters at line 1 column 48"},
        ReplyRow{"summary_without_has_data", as_summary, R"({"server_time":"s","buckets":{}})",
                 "error: missing field `has_data` at line 1 column 32"},
        ReplyRow{"summary_without_buckets_or_time", as_summary, R"({"has_data":true})",
                 R"({"has_data":true,"server_time":null,"buckets":{}})"},
        ReplyRow{"summary_buckets_null", as_summary, R"({"has_data":true,"buckets":null})",
                 "error: invalid type: unit value, expected a map at line 1 column 31"},
        ReplyRow{"summary_bucket_with_only_count", as_summary, R"({"has_data":false,"server_time":"s","buckets":{"modes":{"count":3}}})",
                 R"({"has_data":false,"server_time":"s","buckets":{"modes":{"count":3,"preview":null,"updated_at":null,"present":null,"by_type":null}}})"},
        ReplyRow{"summary_bucket_full", as_summary,
                 R"({"has_data":true,"buckets":{"entries":{"by_type":{"note":2},"present":true,"updated_at":"u","preview":["a"],"count":2,"x":0}}})",
                 R"({"has_data":true,"server_time":null,"buckets":{"entries":{"count":2,"preview":["a"],"updated_at":"u","present":true,"by_type":{"note":2}}}})"},
        ReplyRow{"secret_with_extra_member", as_secret_reply, R"({"secret":"s3","kind":"v1"})", "secret s3"},
        ReplyRow{"secret_empty_object", as_secret_reply, "{}", "error: missing field `secret` at line 1 column 2"},
        ReplyRow{"term_without_deleted_at", as_term, R"({"id":"1","term":"Dikto","created_at":"c","updated_at":"u"})",
                 R"({"id":"1","term":"Dikto","created_at":"c","updated_at":"u","deleted_at":null})"},
        ReplyRow{"term_without_term", as_term, R"({"id":"1","created_at":"c","updated_at":"u"})",
                 "error: missing field `term` at line 1 column 44"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireRecords, PushItemsGoOutWithMembersSortedAndDeletionOnlyWhenMarked) {
  // The first item leaves deletion unset and the second sets it to 1. The settings payload also
  // holds an escaped quote, so the writer must escape it a second time.
  const std::vector<PushItem> items{
      {"settings", "_settings", R"({"updated_at":"t","a":"b\"c"})", "2025-01-02T03:04:05+00:00", std::nullopt},
      {"dictionary", "d1", "{}", "2025-01-02T03:04:06+00:00", 1},
  };
  // The payload is embedded as a JSON string, not as an object. That is why the expected text
  // escapes each inner quote and backslash once more.
  const std::string body = push_body_text(items);
  EXPECT_EQ(body,
            R"({"items":[{"bucket":"settings","id":"_settings","payload":"{\"updated_at\":\"t\",\"a\":\"b\\\"c\"}",)"
            R"("updated_at":"2025-01-02T03:04:05+00:00"},{"bucket":"dictionary","deleted":1,"id":"d1","payload":"{}",)"
            R"("updated_at":"2025-01-02T03:04:06+00:00"}]})");
  // The expected text puts members in alphabetical order, with `deleted` present only on the
  // marked item. This comparison only checks that the structured body and the text hold the same
  // values.
  EXPECT_EQ(push_body(items), nlohmann::json::parse(body));

  // The C++ checks above have already run, so a missing interpreter only skips the independent
  // re-read.
  if (auto missing = testing::python_missing("json")) GTEST_SKIP() << *missing;
  // Read in order by an independent reader: four members for a live item,
  // five for a deletion, the payload a string holding the blob's text.
  const auto run = run_python(
      "import json,sys\n"
      "d=json.loads(sys.argv[1],object_pairs_hook=lambda p:p)\n"
      "items=d[0][1]\n"
      "print(';'.join(','.join(k for k,_ in i) for i in items))\n"
      "print(json.loads(items[0][2][1],object_pairs_hook=lambda p:p))\n",
      {body});
  // A nonzero status means the script itself failed, and its stderr is shown. The output
  // comparison would be meaningless in that case.
  ASSERT_EQ(run.status, 0) << run.err;
  // The second line shows that the payload string keeps the blob's own member order, updated_at
  // before a, rather than being re-sorted.
  EXPECT_EQ(run.out,
            "bucket,id,payload,updated_at;bucket,deleted,id,payload,updated_at\n"
            "[('updated_at', 't'), ('a', 'b\"c')]\n");
}

TEST(WireRecords, TermPayloadAndSummaryWritersMatchGoldenTextsReadInOrder) {
  // The escaped quotes, the newline and the non-ASCII letter test escaping. The empty last field
  // must be written as a null deleted_at.
  const std::string term =
      serialize_dictionary_payload({"t-1", "Zoë \"Q\"\n", "2025-01-01T00:00:00+00:00", "2025-01-02T00:00:00+00:00", {}});
  EXPECT_EQ(term,
            R"({"id":"t-1","term":"Zoë \"Q\"\n","created_at":"2025-01-01T00:00:00+00:00",)"
            R"("updated_at":"2025-01-02T00:00:00+00:00","deleted_at":null})");
  // Fields of the bucket that are not set by the designated initializers must be written as
  // explicit nulls, not left out.
  SyncSummary summary{true, "s", {{"modes", SyncSummaryBucket{.count = 1, .preview = std::vector<std::string>{"Email"}}}}};
  const std::string summary_text = serialize_sync_summary(summary);
  EXPECT_EQ(summary_text,
            R"({"has_data":true,"server_time":"s","buckets":{"modes":{"count":1,"preview":["Email"],)"
            R"("updated_at":null,"present":null,"by_type":null}}})");

  if (auto missing = testing::python_missing("json")) GTEST_SKIP() << *missing;
  // The hook turns each object into its list of keys, which shows the order the members were
  // written in.
  const auto run = run_python(
      "import json,sys\n"
      "for t in sys.argv[1:]:\n"
      "  print(json.loads(t,object_pairs_hook=lambda p:[k for k,_ in p]))\n",
      {term, summary_text});
  ASSERT_EQ(run.status, 0) << run.err;
  // The key order is the declaration order of the record, unlike the alphabetical order of the
  // push body.
  EXPECT_EQ(run.out,
            "['id', 'term', 'created_at', 'updated_at', 'deleted_at']\n"
            "['has_data', 'server_time', 'buckets']\n");
}

TEST(WireRecords, WrittenSyncTimesSortByteWiseInInstantOrder) {
  // A fixed seed makes any failing instant reproducible from run to run.
  std::mt19937_64 random(20250101);
  // 0001-01-01T00:00:00Z .. 9999-12-31T23:59:59Z
  std::uniform_int_distribution<std::int64_t> seconds(-62135596800, 253402300799);
  std::uniform_int_distribution<int> nanos(0, 999'999'999);
  // There are four shapes, one per precision. This stops nine-digit fractions from dominating the
  // random draws.
  std::uniform_int_distribution<int> shape(0, 3);
  std::vector<time::Instant> instants;
  for (int i = 0; i < 4000; ++i) {
    time::Instant t{seconds(random), nanos(random)};
    // Whole seconds and 3- and 6-digit fractions as often as 9 digits.
    switch (shape(random)) {
      case 0: t.nanos = 0; break;
      // Truncating to milliseconds turns 123456789 nanoseconds into 123000000, which should be
      // written as a three-digit fraction.
      case 1: t.nanos -= t.nanos % 1'000'000; break;
      case 2: t.nanos -= t.nanos % 1'000; break;
      default: break;
    }
    instants.push_back(t);
    // Neighbours one step apart at each precision.
    instants.push_back(time::Instant{t.seconds, 0});
    // The values 0, 1 and 1'000'000 nanoseconds test the boundaries. A whole second must sort
    // before ".000000001", because '+' comes before '.' in byte order, and ".000000001" must sort
    // before ".001".
    instants.push_back(time::Instant{t.seconds, 1});
    instants.push_back(time::Instant{t.seconds, 1'000'000});
  }
  std::vector<std::pair<std::string, time::Instant>> written;
  for (const auto& t : instants) written.emplace_back(sync_time_text(t), t);
  // The sort uses only the text, so any disagreement between text order and instant order shows up
  // as a descending pair.
  std::ranges::sort(written, {}, &std::pair<std::string, time::Instant>::first);
  // Equal instants may appear more than once, so the check requires non-decreasing order rather
  // than strictly increasing order.
  for (std::size_t i = 1; i < written.size(); ++i) {
    ASSERT_LE(written[i - 1].second, written[i].second) << written[i - 1].first << " " << written[i].first;
  }
  // A value of 120 million nanoseconds is written with three digits, ".120", keeping its trailing
  // zero.
  EXPECT_EQ(sync_time_text(time::Instant{1741064767, 120'000'000}), "2025-03-04T05:06:07.120+00:00");
  // The earliest instant has no fraction at all, and its year is zero-padded to four digits.
  EXPECT_EQ(sync_time_text(time::Instant{-62135596800, 0}), "0001-01-01T00:00:00+00:00");
  EXPECT_EQ(sync_time_text(time::Instant{253402300799, 1}), "9999-12-31T23:59:59.000000001+00:00");
}

}  // namespace
}  // namespace dikto::sync
