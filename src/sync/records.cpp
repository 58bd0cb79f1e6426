/*
 * Defines the JSON layouts of the sync service's replies and of dictionary payloads, builds the
 * push request body, and formats sync timestamps. Each definition function builds its record
 * description as a function-local static on first call and returns the same object afterwards. The
 * explicit instantiations at the end compile each RecordCodec here against its definition, so
 * other files can read and write these records through the codecs.
 */
#include "sync/records.hpp"

#include <nlohmann/json.hpp>

#include "config/codec/plain_codecs.hpp"

namespace dikto::sync {

using json::field;
using namespace config::plain;

const json::RecordDef<PushResponse>& push_response_def() {
  using R = PushResponse;
  static const json::RecordDef<R> def{"PushResponse", {
      field<&R::accepted, U32>("accepted"),
      field<&R::conflicts, U32>("conflicts"),
      field<&R::server_time, Str>("server_time"),
  }};
  return def;
}

const json::RecordDef<PullItem>& pull_item_def() {
  using R = PullItem;
  static const json::RecordDef<R> def{"PullItem", {
      field<&R::id, Str>("id"),
      field<&R::bucket, Str>("bucket"),
      field<&R::payload, Str>("payload"),
      field<&R::updated_at, Str>("updated_at"),
      field<&R::deleted, I32>("deleted").or_empty(),
  }};
  return def;
}

const json::RecordDef<PullResponse>& pull_response_def() {
  using R = PullResponse;
  static const json::RecordDef<R> def{"PullResponse", {
      field<&R::items, json::ListCodec<PullItemCodec>>("items"),
      field<&R::has_more, Bool>("has_more"),
      field<&R::server_time, Str>("server_time"),
  }};
  return def;
}

const json::RecordDef<SecretResponse>& secret_response_def() {
  static const json::RecordDef<SecretResponse> def{"SecretResponse", {
      field<&SecretResponse::secret, Str>("secret"),
  }};
  return def;
}

const json::RecordDef<SyncSummaryBucket>& sync_summary_bucket_def() {
  using R = SyncSummaryBucket;
  using Counts = json::MapCodec<U32, std::unordered_map<std::string, std::uint32_t>>;
  // Every summary-bucket field is optional, and a key missing from the reply leaves it empty
  // rather than failing the read.
  static const json::RecordDef<R> def{"SyncSummaryBucket", {
      field<&R::count, json::OptionalCodec<U32>>("count").none_when_absent(),
      field<&R::preview, json::OptionalCodec<Strings>>("preview").none_when_absent(),
      field<&R::updated_at, OptStr>("updated_at").none_when_absent(),
      field<&R::present, json::OptionalCodec<Bool>>("present").none_when_absent(),
      field<&R::by_type, json::OptionalCodec<Counts>>("by_type").none_when_absent(),
  }};
  return def;
}

const json::RecordDef<SyncSummary>& sync_summary_def() {
  using R = SyncSummary;
  using Buckets = json::MapCodec<SyncSummaryBucketCodec, std::unordered_map<std::string, SyncSummaryBucket>>;
  static const json::RecordDef<R> def{"SyncSummary", {
      field<&R::has_data, Bool>("has_data"),
      field<&R::server_time, OptStr>("server_time").none_when_absent(),
      field<&R::buckets, Buckets>("buckets").or_empty(),
  }};
  return def;
}

const json::RecordDef<DictionaryPayload>& dictionary_payload_def() {
  using R = DictionaryPayload;
  static const json::RecordDef<R> def{"DictionaryPayload", {
      field<&R::id, Str>("id"),
      field<&R::term, Str>("term"),
      field<&R::created_at, Str>("created_at"),
      field<&R::updated_at, Str>("updated_at"),
      field<&R::deleted_at, OptStr>("deleted_at").none_when_absent(),
  }};
  return def;
}

// Builds {"items": [...]} with one object per item; "deleted" is written only when the item holds
// a value. A default nlohmann object stores its keys sorted, so the output order does not follow
// this initializer.
json::Value push_body(std::span<const PushItem> items) {
  nlohmann::json list = nlohmann::json::array();
  for (const PushItem& item : items) {
    nlohmann::json object = {
        {"bucket", item.bucket},
        {"id", item.id},
        {"payload", item.payload},
        {"updated_at", item.updated_at},
    };
    if (item.deleted) object["deleted"] = *item.deleted;
    list.push_back(std::move(object));
  }
  return nlohmann::json{{"items", std::move(list)}};
}

std::string push_body_text(std::span<const PushItem> items) {
  // The text is compact (no indent), keeps non-ASCII as UTF-8, and replaces invalid UTF-8 with
  // U+FFFD instead of throwing while dumping.
  return push_body(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string serialize_dictionary_payload(const DictionaryPayload& payload) {
  return json::write_text<DictionaryPayloadCodec>(payload, json::Layout::Compact);
}

std::string serialize_sync_summary(const SyncSummary& summary) {
  return json::write_text<SyncSummaryCodec>(summary, json::Layout::Compact);
}

// Times are written with a zero UTC offset.
std::string sync_time_text(time::Instant t) { return time::format_rfc3339_offset(t, 0, time::Fraction::Auto); }

}  // namespace dikto::sync

namespace dikto::json {

// Explicit instantiation emits each codec's code in this file for the other files that use it.
template struct RecordCodec<sync::PushResponse, &sync::push_response_def>;
template struct RecordCodec<sync::PullItem, &sync::pull_item_def>;
template struct RecordCodec<sync::PullResponse, &sync::pull_response_def>;
template struct RecordCodec<sync::SecretResponse, &sync::secret_response_def>;
template struct RecordCodec<sync::SyncSummaryBucket, &sync::sync_summary_bucket_def>;
template struct RecordCodec<sync::SyncSummary, &sync::sync_summary_def>;
template struct RecordCodec<sync::DictionaryPayload, &sync::dictionary_payload_def>;

}  // namespace dikto::json
