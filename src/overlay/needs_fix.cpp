/*
 * Runs the speech readiness check for the resolved active mode and turns an issue into NeedsFix
 * fields: the code's text from stt, a pill text chosen here, and the mode's id.
 */
#include "overlay/needs_fix.hpp"

#include "config/effective.hpp"
#include "stt/readiness.hpp"

namespace dikto::overlay {
namespace {

std::string pill_text(stt::VoiceReadinessCode code) {
  switch (code) {
    case stt::VoiceReadinessCode::LocalModelMissing:
      return "Install the model";
    case stt::VoiceReadinessCode::LocalRuntimeMissing:
      return "Install the runtime";
    case stt::VoiceReadinessCode::CloudKeyMissing:
      return "Add API key";
    case stt::VoiceReadinessCode::NoProvider:
    case stt::VoiceReadinessCode::UnknownProvider:
      // Both provider codes, and any value not listed, share the generic text.
      break;
  }
  return "Can't use this profile";
}

}  // namespace

std::optional<NeedsFixFields> needs_fix_for_active_mode(const config::AppConfig& config,
                                                        const std::filesystem::path& data_dir) {
  // The check and the returned id both use the resolved mode, not the raw active_mode_id.
  const config::DictationMode mode = config::resolve_active_mode(config);
  const auto issue = stt::check_voice_readiness(config, mode, data_dir);
  if (!issue) return std::nullopt;
  return NeedsFixFields{std::string(stt::voice_readiness_code_text(issue->code)), pill_text(issue->code), mode.id};
}

}  // namespace dikto::overlay
