#pragma once
// The built-in local speech models: the fixed table, the models folder in the
// per-user local data folder, and whether a model is installed. Nothing is
// cached: every question looks at the disk again. The callers give the local
// data folder (`data_dir`: $XDG_DATA_HOME/dikto on Linux); an empty one means
// there is none.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/http/endpoints.hpp"
#include "core/result.hpp"

namespace dikto::stt::models {

struct LocalModelInfo {
  std::string id;
  // Where it is downloaded from: the service's origin and this path.
  http::Service service = http::Service::GitHub;
  std::string path;
  // A name ending in ".tar.bz2" marks an archive unpacked into a folder named
  // by the id; any other name is a single-file model.
  std::string file_name;
  std::optional<std::string> sha256;  // 64 lowercase hex digits when known
  std::uint64_t size_mb = 0;
};

// sensevoice, whisper_base, parakeet_tdt_06b, moonshine_small, in that order.
std::span<const LocalModelInfo> local_model_catalog();

// The entry whose id equals `id` byte for byte; null for an unknown model.
const LocalModelInfo* find_local_model(std::string_view id);

// The model's download address, at its service's current origin.
std::string download_url(const LocalModelInfo& info);

// True for an archive entry (a `file_name` ending in ".tar.bz2").
bool is_archive(const LocalModelInfo& info);

// The models folder ("models" in the local data folder), created with its
// parents on every call. Errors: "No project dir" (no data folder), or the
// file system's text.
Result<std::filesystem::path> models_dir(const std::filesystem::path& data_dir);

// Where the model is installed: the folder named by the id for an archive
// entry, else the file named by `file_name`, in the models folder.
Result<std::filesystem::path> model_path(const std::filesystem::path& data_dir, std::string_view id,
                                        const LocalModelInfo& info);

// True when the model path exists: a folder (links followed) for an archive
// entry, anything for a single-file entry. False for an unknown id or when
// the path cannot be formed. The folder's contents are not looked at.
bool is_model_installed(const std::filesystem::path& data_dir, std::string_view id);

// Where the download of the model is written while it runs: the models
// folder, `file_name` and ".part".
Result<std::filesystem::path> model_part_path(const std::filesystem::path& data_dir, const LocalModelInfo& info);

// The first model of the table that is installed with its engine's runtime.
std::optional<std::string> first_ready_local_model(const std::filesystem::path& data_dir);
// True when there is one.
bool has_ready_local_model(const std::filesystem::path& data_dir);

// Whether this computer has the memory a model needs: 2 GiB for sensevoice
// and moonshine_small, 4 GiB for whisper_base and parakeet_tdt_06b, nothing
// for any other id. `reason`, when it cannot: "Requires at least 4GB RAM
// (You have 3.9GB)".
struct ModelRequirementsCheck {
  bool can_run = true;
  std::optional<std::string> reason;
  friend bool operator==(const ModelRequirementsCheck&, const ModelRequirementsCheck&) = default;
};
ModelRequirementsCheck check_model_requirements(std::string_view model_id, std::uint64_t total_memory_bytes);
// {"can_run":...,"reason":...}
std::string model_requirements_json(const ModelRequirementsCheck& check);

}  // namespace dikto::stt::models
