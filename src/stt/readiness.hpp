#pragma once
// Whether speech recognition can run for a mode, and if not, why: a user
// message and a machine-readable code.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace dikto::stt {

enum class VoiceReadinessCode {
  LocalModelMissing,
  LocalRuntimeMissing,
  CloudKeyMissing,
  NoProvider,
  UnknownProvider,
};

// "local_model_missing", "local_runtime_missing", "cloud_key_missing",
// "no_provider", "unknown_provider".
std::string_view voice_readiness_code_text(VoiceReadinessCode code);

struct VoiceReadinessIssue {
  std::string message;
  VoiceReadinessCode code;
  friend bool operator==(const VoiceReadinessIssue&, const VoiceReadinessIssue&) = default;
};

// Nothing when speech recognition can run for the mode (its voice model
// resolved against the settings; local models and runtimes looked for in the
// local data folder `data_dir`); never fails.
std::optional<VoiceReadinessIssue> check_voice_readiness(const config::AppConfig& config,
                                                         const config::DictationMode& mode,
                                                         const std::filesystem::path& data_dir);

}  // namespace dikto::stt
