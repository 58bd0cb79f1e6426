#pragma once
// The polish capture: opted-in dictations kept for the study of prompts, one
// compact JSON line per session in "sessions.jsonl" of the capture folder
// "diagnostics/llm-polish" under the configuration folder, beside a README.
// The folders are private (0700), the files 0600. The file keeps its newest
// 100 rows within 25 MiB, and every long text of a row is cut at 32768 bytes.
// Known secrets are taken out of every text before it is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "diagnostics/polish_capture_session.hpp"

namespace dikto::json {
class Writer;
}

namespace dikto::diagnostics {

inline constexpr std::uint32_t kCaptureSchemaVersion = 1;
inline constexpr std::size_t kCaptureTextLimit = 32768;
inline constexpr std::size_t kCaptureMaxRows = 100;
inline constexpr std::uint64_t kCaptureMaxBytes = 26214400;
inline constexpr float kCaptureTemperature = 0.2F;
inline constexpr std::string_view kCapturePromptStackVersion = "v8";

// The reply of get_llm_polish_capture_status.
struct PolishCaptureStatus {
  std::string dir_path;
  std::string sessions_path;
  std::string readme_path;
  bool readme_present = false;
  std::uint64_t record_count = 0;
  friend bool operator==(const PolishCaptureStatus&, const PolishCaptureStatus&) = default;
};

// <config_dir>/diagnostics/llm-polish; creates nothing.
std::filesystem::path llm_polish_capture_dir(const std::filesystem::path& config_dir);
// Creates the folder (private) and rewrites its README; returns the folder.
Result<std::filesystem::path> ensure_llm_polish_capture_dir(const std::filesystem::path& config_dir);
// The README's Markdown.
std::string capture_readme_text();

// A text above 32768 bytes is cut at a character start at or before byte
// 32768, followed by "\n…[truncated <bytes removed> chars]".
std::string truncate_capture_text(std::string_view text);
PolishCaptureSession truncate_capture_fields(PolishCaptureSession session);

// The compact JSON line (no line feed), keys in record order, absent texts as null.
std::string serialize_polish_capture_session(const PolishCaptureSession& session);
// The nested objects, and each as a member (key, ":" and value) of its parent.
void serialize_capture_stt(json::Writer& w, const PolishCaptureSession::Stt& stt);
void serialize_capture_context(json::Writer& w, const PolishCaptureSession::Context& context);
void serialize_capture_retry(json::Writer& w, const PolishCaptureSession::Retry& retry);
void serialize_capture_llm(json::Writer& w, const PolishCaptureSession::Llm& llm);
void serialize_stt_field_compact(json::Writer& w, const PolishCaptureSession::Stt& stt);
void serialize_context_field_compact(json::Writer& w, const PolishCaptureSession::Context& context);
void serialize_llm_field_compact(json::Writer& w, const PolishCaptureSession::Llm& llm);
void serialize_retry_field_compact(json::Writer& w, const PolishCaptureSession::Retry& retry);

// Prepares the folder, appends the row (secrets out, texts cut) and trims.
Status write_llm_polish_session(const std::filesystem::path& config_dir, PolishCaptureSession session);
// Keeps the newest 100 non-blank rows and, of those, the newest that stay
// under 25 MiB (never fewer than one); rewrites the file only when a limit is
// passed. Lines that are not valid UTF-8 are skipped. A missing file is fine.
Status trim_llm_polish_sessions(const std::filesystem::path& sessions_path);
// Empties sessions.jsonl when it exists and rewrites the README (its failure ignored).
Status clear_llm_polish_captures(const std::filesystem::path& config_dir);
// The paths, whether the README is a file and the count of non-blank valid
// rows; creates nothing.
Result<PolishCaptureStatus> llm_polish_capture_status(const std::filesystem::path& config_dir);
std::string serialize_polish_capture_status(const PolishCaptureStatus& status);

}  // namespace dikto::diagnostics
