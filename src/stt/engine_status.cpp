/*
 * Builds the compact JSON texts that the status queries return: an object of built-in model
 * records keyed by id, and a list of engine runtime records. model_status_json copies the running
 * servers' process ids and the stored statuses while holding their locks. It asks the system for
 * resident memory after those locks are released, then joins both with each catalog model's
 * install check and display texts. Field tables built once in static locals fix the key names and
 * the order in which each record is encoded. runtime_statuses gathers the runtime records, and
 * runtime_status_json encodes whatever list it is handed.
 */
#include "stt/engine_status.hpp"

#include <map>
#include <utility>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "stt/models.hpp"
#include "stt/sidecars.hpp"

namespace dikto::stt::lifecycle {
namespace {

using U64Codec = json::IntCodec<std::uint64_t>;
using OptionalText = json::OptionalCodec<json::StringCodec>;

// Keys follow the struct's alphabetical member order. download_progress is never assigned in this
// file, so it is always encoded from an empty optional.
const json::RecordDef<ModelStatusRecord>& model_status_def() {
  using R = ModelStatusRecord;
  static const json::RecordDef<R> def{"ModelStatusRecord", {
      json::field<&R::download_progress, OptionalText>("download_progress"),
      json::field<&R::error, OptionalText>("error"),
      json::field<&R::installed, json::BoolCodec>("installed"),
      json::field<&R::label, json::StringCodec>("label"),
      json::field<&R::languages, json::StringCodec>("languages"),
      json::field<&R::quality, json::StringCodec>("quality"),
      json::field<&R::rss_bytes, json::OptionalCodec<U64Codec>>("rss_bytes"),
      json::field<&R::size_mb, U64Codec>("size_mb"),
      json::field<&R::status, json::StringCodec>("status"),
  }};
  return def;
}

// Keys follow SidecarStatus's member order, not alphabetical order.
const json::RecordDef<SidecarStatus>& sidecar_status_def() {
  using R = SidecarStatus;
  static const json::RecordDef<R> def{"SidecarStatus", {
      json::field<&R::sidecar_id, json::StringCodec>("sidecar_id"),
      json::field<&R::installed, json::BoolCodec>("installed"),
      json::field<&R::available_on_platform, json::BoolCodec>("available_on_platform"),
      json::field<&R::unavailable_reason, OptionalText>("unavailable_reason"),
      json::field<&R::dependent_model_ids, json::ListCodec<json::StringCodec>>("dependent_model_ids"),
      json::field<&R::downloading, json::BoolCodec>("downloading"),
  }};
  return def;
}

using ModelStatusCodec = json::RecordCodec<ModelStatusRecord, &model_status_def>;
using SidecarStatusCodec = json::RecordCodec<SidecarStatus, &sidecar_status_def>;

}  // namespace

boost::asio::awaitable<std::string> model_status_json(EnginesPtr engines) {
  std::vector<std::pair<std::string, std::uint32_t>> servers;
  {
    // Only processes that own a handle count as running servers. Ids and pids are copied so that
    // the guard ends with this block, before the system is asked anything.
    auto processes = co_await engines->processes.lock();
    for (const auto& [id, process] : *processes) {
      if (process.handle) servers.emplace_back(id, process.handle->pid());
    }
  }
  std::map<std::string, std::uint64_t, std::less<>> memory;
  // The memory query is skipped when no server runs or no system service is set. A server whose
  // pid is missing from the answer simply gets no rss_bytes.
  if (!servers.empty() && engines->env.system) {
    std::vector<std::uint32_t> pids;
    for (const auto& server : servers) pids.push_back(server.second);
    const auto resident = engines->env.system->resident_memory_bytes(pids);
    for (const auto& [id, pid] : servers) {
      if (const auto it = resident.find(pid); it != resident.end()) memory[id] = it->second;
    }
  }

  // One look at the statuses, and one at each model's files (a model without
  // a status is "Stopped" when installed, as read_model_status has it).
  StatusMap statuses;
  {
    // The whole map is copied so that the per-model file checks below run without holding the
    // status lock.
    auto held = co_await engines->statuses.lock();
    statuses = *held;
  }
  // Records are keyed by id in a std::map, so the output is in sorted id order whatever the
  // catalog order.
  std::map<std::string, ModelStatusRecord> records;
  for (const models::LocalModelInfo& info : models::local_model_catalog()) {
    const bool installed = models::is_model_installed(engines->env.data_dir, info.id);
    const auto known = statuses.find(info.id);
    // A recorded status wins; otherwise an installed model reads as Stopped and a missing one as
    // NotInstalled.
    const LocalModelStatus status = known != statuses.end()
                                        ? known->second
                                        : LocalModelStatus{installed ? LocalModelStatus::Kind::Stopped
                                                                     : LocalModelStatus::Kind::NotInstalled,
                                                           {}};
    const ModelStatusLabel label = model_status_label(status);
    ModelDisplayInfo display = model_display_info(info.id);
    ModelStatusRecord record;
    record.error = label.error;
    record.installed = installed;
    record.label = std::move(display.label);
    record.languages = std::move(display.languages);
    record.quality = std::move(display.quality);
    if (const auto it = memory.find(info.id); it != memory.end()) record.rss_bytes = it->second;
    record.size_mb = info.size_mb;
    record.status = std::string(label.text);
    records.emplace(info.id, std::move(record));
  }
  co_return json::write_text<json::MapCodec<ModelStatusCodec>>(records, json::Layout::Compact);
}

// Any engine other than the two named ones gets the generic text.
std::string unavailable_reason(std::string_view engine) {
  if (engine == "sherpa-onnx") return "No Sherpa-ONNX build for this OS or CPU.";
  if (engine == "whisper-cpp") {
    return "Official Whisper.cpp CLI builds are not published for this OS. Use Sherpa-ONNX for on-device speech on "
           "this computer.";
  }
  return "Engine not available on this platform";
}

// Always produces two records, sherpa-onnx then whisper-cpp. The download check is awaited for
// each engine in turn under "runtime:" plus its id. A reason is set only when no release matches
// the environment's OS and architecture.
boost::asio::awaitable<std::vector<SidecarStatus>> runtime_statuses(EnginesPtr engines) {
  std::vector<SidecarStatus> out;
  for (std::string_view engine : {"sherpa-onnx", "whisper-cpp"}) {
    SidecarStatus status;
    status.sidecar_id = std::string(engine);
    status.dependent_model_ids = sidecars::dependent_model_ids(engine);
    status.downloading = co_await is_downloading(engines, "runtime:" + status.sidecar_id);
    status.installed = sidecars::is_sidecar_installed(engines->env.data_dir, engine);
    status.available_on_platform = sidecars::sidecar_release(engine, engines->env.os, engines->env.arch).has_value();
    if (!status.available_on_platform) status.unavailable_reason = unavailable_reason(engine);
    out.push_back(std::move(status));
  }
  co_return out;
}

std::string runtime_status_json(const std::vector<SidecarStatus>& statuses) {
  return json::write_text<json::ListCodec<SidecarStatusCodec>>(statuses, json::Layout::Compact);
}

}  // namespace dikto::stt::lifecycle
