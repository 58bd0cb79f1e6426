#include "commands/reply_payloads.hpp"

#include "config/codec/app_config_codec.hpp"
#include "config/codec/plain_codecs.hpp"
#include "config/codec/records.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace dikto::commands {
namespace {

using json::field;
using namespace config::plain;

constexpr std::size_t kInitialCapacity = 128;

const json::RecordDef<SyncStatus>& sync_status_def() {
  using R = SyncStatus;
  static const json::RecordDef<R> def{"SyncStatus", {
      field<&R::enabled, Bool>("enabled"),
      field<&R::last_sync_at, OptStr>("lastSyncAt"),
      field<&R::syncing, Bool>("syncing"),
      field<&R::error, OptStr>("error"),
      field<&R::device_id, OptStr>("deviceId"),
      field<&R::paused, Bool>("paused"),
  }};
  return def;
}

const json::RecordDef<LlmPolishCaptureStatus>& llm_polish_capture_status_def() {
  using R = LlmPolishCaptureStatus;
  static const json::RecordDef<R> def{"LlmPolishCaptureStatus", {
      field<&R::dir_path, Str>("dir_path"),
      field<&R::sessions_path, Str>("sessions_path"),
      field<&R::readme_path, Str>("readme_path"),
      field<&R::readme_present, Bool>("readme_present"),
      field<&R::record_count, U64>("record_count"),
  }};
  return def;
}

template <class Rec>
Result<std::string> write_reply(const Rec& rec, const json::RecordDef<Rec>& def) {
  std::string out;
  out.reserve(kInitialCapacity);
  json::Writer w(out, json::Layout::Compact);
  json::write_record(w, rec, def);
  return out;
}

Result<std::string> write_pair(std::string_view first, const std::optional<std::string>& second) {
  std::string out;
  out.reserve(kInitialCapacity);
  json::Writer w(out, json::Layout::Compact);
  w.begin_array();
  w.string(first);
  OptStr::write(w, second);
  w.end_array();
  return out;
}

}  // namespace

Result<std::string> serialize_app_config_response(config::AppConfig config) {
  std::string out;
  config::serialize_app_config_compact(config, out);
  return out;
}

Result<std::string> serialize_dictation_mode_response(config::DictationMode mode) {
  std::string out;
  out.reserve(kInitialCapacity);
  config::serialize_dictation_mode_compact(mode, out);
  return out;
}

Result<std::string> serialize_voice_command_item_response(config::VoiceCommandItem item) {
  std::string out;
  out.reserve(kInitialCapacity);
  config::serialize_voice_command_item_compact(item, out);
  return out;
}

Result<std::string> serialize_sync_status_response(SyncStatus status) {
  return write_reply(status, sync_status_def());
}

Result<std::string> serialize_llm_polish_capture_status_response(LlmPolishCaptureStatus status) {
  return write_reply(status, llm_polish_capture_status_def());
}

Result<std::string> serialize_string_pair_response(std::pair<std::string, std::string> pair) {
  return write_pair(pair.first, pair.second);
}

Result<std::string> serialize_string_and_optional_string_response(
    std::pair<std::string, std::optional<std::string>> pair) {
  return write_pair(pair.first, pair.second);
}

}  // namespace dikto::commands
