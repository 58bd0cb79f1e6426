#pragma once
// The records that cross the wire to the sync service: push items and the
// push body, the push and pull replies, the sync secret reply, the account
// summary with its per-bucket part, and the dictionary term payload. Each
// record is one field table; replies are read with read_reply<Codec>(body),
// which fails with the JSON reader's text alone.
//
// Buckets and their item ids: "settings" ("_settings", a SyncSettingsBlob),
// "provider_keys" ("_keys", a ProviderKeysEnvelope), "dictionary" (the term's
// id, a DictionaryPayload), "entries" (the entry's id, an Entry), "modes" (the
// mode's id, a DictationMode) and "commands" (the command's id, a
// VoiceCommandItem). A deletion carries the payload "{}" and `deleted` 1.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace dikto::sync {

inline constexpr std::string_view kBucketSettings = "settings";
inline constexpr std::string_view kBucketProviderKeys = "provider_keys";
inline constexpr std::string_view kBucketDictionary = "dictionary";
inline constexpr std::string_view kBucketEntries = "entries";
inline constexpr std::string_view kBucketModes = "modes";
inline constexpr std::string_view kBucketCommands = "commands";
inline constexpr std::string_view kSettingsItemId = "_settings";
inline constexpr std::string_view kProviderKeysItemId = "_keys";
inline constexpr std::string_view kDeletedPayload = "{}";

// One local change to push. A live item has no `deleted` (never 0 or null).
struct PushItem {
  std::string bucket;
  std::string id;
  std::string payload;  // the bucket's record as JSON text, or "{}"
  std::string updated_at;
  std::optional<std::int32_t> deleted;
  bool operator==(const PushItem&) const = default;
};

struct PushResponse {
  std::uint32_t accepted = 0;
  std::uint32_t conflicts = 0;
  std::string server_time;
  bool operator==(const PushResponse&) const = default;
};

// One pulled change; only `deleted` 1 marks a deletion.
struct PullItem {
  std::string id;
  std::string bucket;
  std::string payload;
  std::string updated_at;
  std::int32_t deleted = 0;
  bool operator==(const PullItem&) const = default;
};

struct PullResponse {
  std::vector<PullItem> items;
  bool has_more = false;
  std::string server_time;
  bool operator==(const PullResponse&) const = default;
};

struct SecretResponse {
  std::string secret;
};

struct SyncSummaryBucket {
  std::optional<std::uint32_t> count;
  std::optional<std::vector<std::string>> preview;
  std::optional<std::string> updated_at;
  std::optional<bool> present;
  std::optional<std::unordered_map<std::string, std::uint32_t>> by_type;
  bool operator==(const SyncSummaryBucket&) const = default;
};

struct SyncSummary {
  bool has_data = false;
  std::optional<std::string> server_time;
  std::unordered_map<std::string, SyncSummaryBucket> buckets;
  bool operator==(const SyncSummary&) const = default;
};

// A dictionary term as the "dictionary" bucket carries it.
struct DictionaryPayload {
  std::string id;
  std::string term;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;  // written as null when none
  bool operator==(const DictionaryPayload&) const = default;
};

const json::RecordDef<PushResponse>& push_response_def();
const json::RecordDef<PullItem>& pull_item_def();
const json::RecordDef<PullResponse>& pull_response_def();
const json::RecordDef<SecretResponse>& secret_response_def();
const json::RecordDef<SyncSummaryBucket>& sync_summary_bucket_def();
const json::RecordDef<SyncSummary>& sync_summary_def();
const json::RecordDef<DictionaryPayload>& dictionary_payload_def();

using PushResponseCodec = json::RecordCodec<PushResponse, &push_response_def>;
using PullItemCodec = json::RecordCodec<PullItem, &pull_item_def>;
using PullResponseCodec = json::RecordCodec<PullResponse, &pull_response_def>;
using SecretResponseCodec = json::RecordCodec<SecretResponse, &secret_response_def>;
using SyncSummaryBucketCodec = json::RecordCodec<SyncSummaryBucket, &sync_summary_bucket_def>;
using SyncSummaryCodec = json::RecordCodec<SyncSummary, &sync_summary_def>;
using DictionaryPayloadCodec = json::RecordCodec<DictionaryPayload, &dictionary_payload_def>;

// A whole reply body (or payload) read as one record: only white space may
// follow it. A failure is the reader's text, with its position.
template <class Codec>
Result<typename Codec::type> read_reply(std::string_view text) {
  return json::read_whole_text<Codec>(text);
}

// The push request body {"items": [...]} as a generic JSON value, whose
// objects keep their members sorted by name: each item reads bucket,
// (deleted,) id, payload, updated_at.
json::Value push_body(std::span<const PushItem> items);
// Its compact text (text that is not UTF-8 is sent as U+FFFD).
std::string push_body_text(std::span<const PushItem> items);

// The compact JSON of a term payload, members in record order.
std::string serialize_dictionary_payload(const DictionaryPayload& payload);
// The summary as the front end receives it: every bucket member present
// (null when none), `server_time` null when the service left it out.
std::string serialize_sync_summary(const SyncSummary& summary);

// A time as the sync code writes it: RFC 3339 in UTC with the offset
// "+00:00", seconds always present, and a fraction of 3, 6 or 9 digits only
// when it is not zero. Such texts sort byte-wise in the order of their instants.
std::string sync_time_text(time::Instant t);

}  // namespace dikto::sync

namespace dikto::json {

extern template struct RecordCodec<sync::PushResponse, &sync::push_response_def>;
extern template struct RecordCodec<sync::PullItem, &sync::pull_item_def>;
extern template struct RecordCodec<sync::PullResponse, &sync::pull_response_def>;
extern template struct RecordCodec<sync::SecretResponse, &sync::secret_response_def>;
extern template struct RecordCodec<sync::SyncSummaryBucket, &sync::sync_summary_bucket_def>;
extern template struct RecordCodec<sync::SyncSummary, &sync::sync_summary_def>;
extern template struct RecordCodec<sync::DictionaryPayload, &sync::dictionary_payload_def>;

}  // namespace dikto::json
