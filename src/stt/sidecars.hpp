#pragma once
// The speech engines that run local models: which engine serves which model,
// the runtime releases per operating system and processor, where an installed
// runtime's server program lives, and whether it is there. Nothing is cached.
// `data_dir` is the per-user local data folder (see stt/models.hpp).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::stt::sidecars {

enum class ArchiveKind { Zip, TarBz2, TarGz };

struct SidecarRelease {
  std::string download_url;  // release base, "/", version, "/", archive name
  std::string binary_path;   // the server program inside the unpacked runtime, "/"-separated
  bool is_archive = true;
  ArchiveKind archive_kind = ArchiveKind::TarBz2;
  // The SHA-256 of the archive, 64 lowercase hex digits, when known; the
  // download is checked against it before it is unpacked.
  std::optional<std::string> sha256;
};

// The operating system and processor names this build was made for
// ("linux" / "windows" / "macos"; "x86_64", "x86", "aarch64", "arm64").
std::string_view build_os();
std::string_view build_arch();

// "sherpa-onnx" or "whisper-cpp"; none for a model without an engine.
std::optional<std::string> engine_for_model(std::string_view model_id);

// The release of an engine for exactly this operating system and processor.
std::optional<SidecarRelease> sidecar_release(std::string_view engine, std::string_view os, std::string_view arch);

// "sidecars" in the local data folder, created with its parents on every call.
// Errors: "No project dir" (no data folder), or the file system's text.
Result<std::filesystem::path> sidecars_dir(const std::filesystem::path& data_dir);

// The engine's server program for this build's platform: the sidecars folder,
// the engine id, then the release's binary path.
// Error: "Sidecar <engine> not available on this platform", or sidecars_dir's.
Result<std::filesystem::path> sidecar_binary_path(const std::filesystem::path& data_dir, std::string_view engine);

// True when something exists at the engine's server program path.
bool is_sidecar_installed(const std::filesystem::path& data_dir, std::string_view engine);

// The runtime of the model's engine is installed; false for a model without one.
bool is_sidecar_installed_for_model(const std::filesystem::path& data_dir, std::string_view model_id);

// The server program of the model's engine. Errors: "No sidecar for model
// <id>", or sidecar_binary_path's.
Result<std::filesystem::path> sidecar_binary_path_for_model(const std::filesystem::path& data_dir,
                                                            std::string_view model_id);

// The engine of the model has a release for this platform (the build's by
// default); false for a model without an engine.
bool is_sidecar_available_for_model(std::string_view model_id, std::string_view os = build_os(),
                                    std::string_view arch = build_arch());

// The built-in models the engine serves, in table order; none for an unknown engine.
std::vector<std::string> dependent_model_ids(std::string_view engine);

}  // namespace dikto::stt::sidecars
