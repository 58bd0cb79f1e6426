/*
 * Maps models to the two engine runtimes, and each engine to a release archive for a system and
 * processor through a fixed table searched in order. Paths under the data folder follow from that
 * release as sidecars/<engine>/<binary>, and an engine counts as installed when that file exists.
 * The local model catalog is scanned to find which models depend on an engine.
 */
#include "stt/sidecars.hpp"

#include <array>
#include <system_error>

#include "core/http/endpoints.hpp"
#include "stt/models.hpp"

namespace dikto::stt::sidecars {
namespace {

namespace fs = std::filesystem;

// Engine ids; they also name the engine's folder under sidecars.
constexpr std::string_view kSherpa = "sherpa-onnx";
constexpr std::string_view kWhisper = "whisper-cpp";
// Paths at the GitHub origin of the endpoint table.
constexpr std::string_view kSherpaBase = "/k2-fsa/sherpa-onnx/releases/download";
constexpr std::string_view kWhisperBase = "/ggml-org/whisper.cpp/releases/download";
constexpr std::string_view kSherpaVersion = "v1.12.28";
constexpr std::string_view kWhisperVersion = "v1.9.2";
constexpr std::string_view kSherpaBinary = "bin/sherpa-onnx-offline-websocket-server";
constexpr std::string_view kSherpaBinaryExe = "bin/sherpa-onnx-offline-websocket-server.exe";

struct Row {
  std::string_view engine;
  std::string_view os;
  std::string_view arch;  // empty: any processor
  std::string_view archive;
  std::string_view binary;
  ArchiveKind kind;
};

// The first match wins, so order matters: a row with an empty arch catches every processor for its
// engine and OS, and only macOS sherpa-onnx has one. windows arm64 and aarch64 name the same
// archive, so either spelling matches. whisper-cpp has no macOS row and so no release there.
constexpr std::array<Row, 10> kRows = {{
    {kSherpa, "windows", "x86_64", "sherpa-onnx-v1.12.28-win-x64-shared-MT-Release-no-tts.tar.bz2", kSherpaBinaryExe,
     ArchiveKind::TarBz2},
    {kSherpa, "windows", "arm64", "sherpa-onnx-v1.12.28-win-arm64-shared-MT-Release-no-tts.tar.bz2", kSherpaBinaryExe,
     ArchiveKind::TarBz2},
    {kSherpa, "windows", "aarch64", "sherpa-onnx-v1.12.28-win-arm64-shared-MT-Release-no-tts.tar.bz2",
     kSherpaBinaryExe, ArchiveKind::TarBz2},
    {kSherpa, "linux", "x86_64", "sherpa-onnx-v1.12.28-linux-x64-shared-no-tts.tar.bz2", kSherpaBinary,
     ArchiveKind::TarBz2},
    {kSherpa, "linux", "aarch64", "sherpa-onnx-v1.12.28-linux-aarch64-static.tar.bz2", kSherpaBinary,
     ArchiveKind::TarBz2},
    {kSherpa, "macos", "", "sherpa-onnx-v1.12.28-onnxruntime-1.18.1-osx-universal2-shared.tar.bz2", kSherpaBinary,
     ArchiveKind::TarBz2},
    {kWhisper, "windows", "x86_64", "whisper-bin-x64.zip", "whisper-server.exe", ArchiveKind::Zip},
    {kWhisper, "windows", "x86", "whisper-bin-Win32.zip", "whisper-server.exe", ArchiveKind::Zip},
    {kWhisper, "linux", "x86_64", "whisper-bin-ubuntu-x64.tar.gz", "whisper-server", ArchiveKind::TarGz},
    {kWhisper, "linux", "aarch64", "whisper-bin-ubuntu-arm64.tar.gz", "whisper-server", ArchiveKind::TarGz},
}};

}  // namespace

std::string_view build_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

// Anything else is "unknown", which matches only a row with an empty arch, the macOS one.
std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#else
  return "unknown";
#endif
}

std::optional<std::string> engine_for_model(std::string_view model_id) {
  // Ids are matched exactly; any other id has no engine, which the callers below treat as not
  // installed or not available.
  if (model_id == "sensevoice" || model_id == "parakeet_tdt_06b" || model_id == "moonshine_small") {
    return std::string(kSherpa);
  }
  if (model_id == "whisper_base") return std::string(kWhisper);
  return std::nullopt;
}

std::optional<SidecarRelease> sidecar_release(std::string_view engine, std::string_view os, std::string_view arch) {
  for (const Row& row : kRows) {
    // For example, sherpa-onnx on macos with x86_64 reaches the universal row, since its arch is
    // empty.
    if (row.engine != engine || row.os != os || (!row.arch.empty() && row.arch != arch)) continue;
    const std::string_view base = engine == kSherpa ? kSherpaBase : kWhisperBase;
    const std::string_view version = engine == kSherpa ? kSherpaVersion : kWhisperVersion;
    std::string url = http::endpoint(http::Service::GitHub);
    // The endpoint base, then the release path, the version and the archive name: whisper-cpp on
    // linux x86_64 ends in
    // /ggml-org/whisper.cpp/releases/download/v1.9.2/whisper-bin-ubuntu-x64.tar.gz.
    url.append(base).append("/").append(version).append("/").append(row.archive);
    // No row carries a digest until the published archives' digests are known.
    return SidecarRelease{std::move(url), std::string(row.binary), true, row.kind, std::nullopt};
  }
  return std::nullopt;
}

Result<fs::path> sidecars_dir(const fs::path& data_dir) {
  // An empty data folder fails before anything is created.
  if (data_dir.empty()) return fail("No project dir");
  fs::path dir = data_dir / "sidecars";
  std::error_code ec;
  // create_directories also succeeds when the folder already exists, so every lookup may create
  // it.
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

Result<fs::path> sidecar_binary_path(const fs::path& data_dir, std::string_view engine) {
  auto release = sidecar_release(engine, build_os(), build_arch());
  if (!release) return fail("Sidecar " + std::string(engine) + " not available on this platform");
  auto dir = sidecars_dir(data_dir);
  if (!dir) return fail(dir.error());
  // binary_path may hold subfolders, as in
  // sidecars/sherpa-onnx/bin/sherpa-onnx-offline-websocket-server.
  return *dir / std::string(engine) / release->binary_path;
}

bool is_sidecar_installed(const fs::path& data_dir, std::string_view engine) {
  auto path = sidecar_binary_path(data_dir, engine);
  if (!path) return false;
  std::error_code ec;
  // Any failure, from the table, the folder or exists itself, reads as not installed.
  return fs::exists(*path, ec);
}

bool is_sidecar_installed_for_model(const fs::path& data_dir, std::string_view model_id) {
  auto engine = engine_for_model(model_id);
  return engine && is_sidecar_installed(data_dir, *engine);
}

Result<fs::path> sidecar_binary_path_for_model(const fs::path& data_dir, std::string_view model_id) {
  auto engine = engine_for_model(model_id);
  if (!engine) return fail("No sidecar for model " + std::string(model_id));
  return sidecar_binary_path(data_dir, *engine);
}

bool is_sidecar_available_for_model(std::string_view model_id, std::string_view os, std::string_view arch) {
  auto engine = engine_for_model(model_id);
  // Checks the given OS and processor, not this build's.
  return engine && sidecar_release(*engine, os, arch).has_value();
}

std::vector<std::string> dependent_model_ids(std::string_view engine) {
  std::vector<std::string> ids;
  for (const models::LocalModelInfo& info : models::local_model_catalog()) {
    // An empty optional never equals a string_view, so models without an engine never appear.
    if (engine_for_model(info.id) == engine) ids.push_back(info.id);
  }
  return ids;
}

}  // namespace dikto::stt::sidecars
