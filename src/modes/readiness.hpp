#pragma once
// Whether a mode will improve its text with a language model, and when it
// cannot, the message that tells the user why. Pure functions of a settings
// copy.

#include <optional>
#include <string>

#include "config/app_config.hpp"

namespace dikto::modes {

// All false when the mode's polish switch is off.
struct PolishReadiness {
  bool text_processing_active = false;
  bool will_call_llm = false;  // the effective language model resolves to credentials
  bool improve_active = false;
  bool instructions_active = false;  // instructions that are not blank
  bool context_active = false;       // the mode's context switch
  friend bool operator==(const PolishReadiness&, const PolishReadiness&) = default;
};

PolishReadiness polish_readiness(const config::AppConfig& config, const config::DictationMode& mode);

// None when the polish is off or the language model resolves; otherwise what
// is missing: a model chosen anywhere, the provider's key, or the sign-in to
// the maker's cloud.
std::optional<std::string> ai_readiness_issue(const config::AppConfig& config, const config::DictationMode& mode);

}  // namespace dikto::modes
