/*
 * Builds the services of the running program. Each lambda captures its folder by value, so it
 * stays usable after the caller's paths are gone.
 */
#include "hotkey/actions/services.hpp"

#include "core/time.hpp"
#include "diagnostics/latency_trace.hpp"
#include "stt/readiness.hpp"

namespace dikto::hotkey::actions {

std::shared_ptr<const ActionServices> default_action_services(const std::filesystem::path& config_dir,
                                                              const std::filesystem::path& data_dir) {
  auto s = std::make_shared<ActionServices>();
  s->clock = steady_clock();
  s->latency_trace = [config_dir](std::string_view mark) { diagnostics::append_latency_trace(config_dir, mark); };
  s->wall_clock = &time::system_clock();
  s->voice_ready = [data_dir](const config::AppConfig& settings, const config::DictationMode& mode) {
    // A mode counts as ready exactly when the readiness check returns no value.
    return !stt::check_voice_readiness(settings, mode, data_dir).has_value();
  };
  return s;
}

}  // namespace dikto::hotkey::actions
