/*
 * Holds the fixed table of built-in models and answers, by looking at the disk each time, where a
 * model lives and whether it is installed. Paths come from one chain: models_dir creates
 * data_dir/models, model_path and model_part_path append the id or the file name to it, and
 * is_model_installed tests what model_path gives. first_ready_local_model walks the table in order
 * and also needs the engine runtime from sidecars. The memory check and its JSON form stand apart
 * from the paths.
 */
#include "stt/models.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "stt/sidecars.hpp"

namespace dikto::stt::models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kArchiveSuffix = ".tar.bz2";
constexpr std::string_view kAsrReleases = "/k2-fsa/sherpa-onnx/releases/download/asr-models/";

// Built-in rows carry no digest until the published files' digests are known.
const std::array<LocalModelInfo, 4>& table() {
  // The function-local static is built once, on first use, and lives for the whole program, so the
  // span from local_model_catalog and the pointers from find_local_model stay valid.
  static const std::array<LocalModelInfo, 4> models = {{
      {"sensevoice", http::Service::GitHub,
       std::string(kAsrReleases) + "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2",
       "sherpa-onnx-sensevoice.tar.bz2", std::nullopt, 150},
      {"whisper_base", http::Service::HuggingFace, "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin",
       "ggml-whisper-base.bin", std::nullopt, 142},
      {"parakeet_tdt_06b", http::Service::GitHub,
       std::string(kAsrReleases) + "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8.tar.bz2",
       "sherpa-onnx-parakeet-tdt-06b.tar.bz2", std::nullopt, 460},
      {"moonshine_small", http::Service::GitHub,
       std::string(kAsrReleases) + "sherpa-onnx-moonshine-tiny-en-int8.tar.bz2",
       "sherpa-onnx-moonshine-tiny-en.tar.bz2", std::nullopt, 103},
  }};
  return models;
}

const json::RecordDef<ModelRequirementsCheck>& requirements_def() {
  using R = ModelRequirementsCheck;
  static const json::RecordDef<R> def{"ModelRequirementsCheck", {
      json::field<&R::can_run, json::BoolCodec>("can_run"),
      json::field<&R::reason, json::OptionalCodec<json::StringCodec>>("reason"),
  }};
  return def;
}

}  // namespace

std::span<const LocalModelInfo> local_model_catalog() { return table(); }

std::string download_url(const LocalModelInfo& info) { return http::endpoint(info.service) + info.path; }

// Only the suffix decides: "sherpa-onnx-sensevoice.tar.bz2" is an archive and
// "ggml-whisper-base.bin" is not.
bool is_archive(const LocalModelInfo& info) { return info.file_name.ends_with(kArchiveSuffix); }

const LocalModelInfo* find_local_model(std::string_view id) {
  for (const LocalModelInfo& info : table()) {
    // Ids are compared exactly, with no trimming and no case folding. The pointer returned points
    // into the static table.
    if (info.id == id) return &info;
  }
  return nullptr;
}

Result<fs::path> models_dir(const fs::path& data_dir) {
  if (data_dir.empty()) return fail("No project dir");
  fs::path dir = data_dir / "models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

Result<fs::path> model_path(const fs::path& data_dir, std::string_view id, const LocalModelInfo& info) {
  auto dir = models_dir(data_dir);
  if (!dir) return fail(dir.error());
  // The `id` argument, not info.id, names an archive's folder. For sensevoice this gives
  // <data_dir>/models/sensevoice; for whisper_base it gives
  // <data_dir>/models/ggml-whisper-base.bin.
  return is_archive(info) ? *dir / fs::path(std::string(id)) : *dir / info.file_name;
}

bool is_model_installed(const fs::path& data_dir, std::string_view id) {
  const LocalModelInfo* info = find_local_model(id);
  if (info == nullptr) return false;
  auto path = model_path(data_dir, id, *info);
  if (!path) return false;
  std::error_code ec;
  // A file system error during the check reads as not installed.
  if (is_archive(*info)) return fs::is_directory(*path, ec);
  return fs::exists(*path, ec);
}

Result<fs::path> model_part_path(const fs::path& data_dir, const LocalModelInfo& info) {
  auto dir = models_dir(data_dir);
  if (!dir) return fail(dir.error());
  return *dir / (info.file_name + ".part");
}

std::optional<std::string> first_ready_local_model(const fs::path& data_dir) {
  for (const LocalModelInfo& info : table()) {
    // Table order sets the priority: when sensevoice and whisper_base are both ready, "sensevoice"
    // is returned.
    if (is_model_installed(data_dir, info.id) && sidecars::is_sidecar_installed_for_model(data_dir, info.id)) {
      return info.id;
    }
  }
  return std::nullopt;
}

bool has_ready_local_model(const fs::path& data_dir) { return first_ready_local_model(data_dir).has_value(); }

ModelRequirementsCheck check_model_requirements(std::string_view model_id, std::uint64_t total_memory_bytes) {
  double need = 0;
  if (model_id == "sensevoice" || model_id == "moonshine_small") need = 2.0;
  if (model_id == "whisper_base" || model_id == "parakeet_tdt_06b") need = 4.0;
  // Bytes to GiB: 4,187,593,114 bytes ÷ 1,073,741,824 gives about 3.9, which is under the 4.0 that
  // whisper_base needs.
  const double gib = static_cast<double>(total_memory_bytes) / 1073741824.0;
  // An id not named above leaves need at zero and passes. The default value is can_run true with
  // no reason.
  if (need == 0 || gib >= need) return {};
  // need is cast to int, so 4.0 prints as "4". gib prints with one decimal, which can round up:
  // 3.96 GiB shows as "4.0GB" and still fails.
  return {false, fmt::format("Requires at least {}GB RAM (You have {:.1f}GB)", static_cast<int>(need), gib)};
}

std::string model_requirements_json(const ModelRequirementsCheck& check) {
  return json::write_text<json::RecordCodec<ModelRequirementsCheck, &requirements_def>>(check, json::Layout::Compact);
}

}  // namespace dikto::stt::models
