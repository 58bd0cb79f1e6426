#include "hotkey/actions/services.hpp"

#include "core/time.hpp"
#include "diagnostics/latency_trace.hpp"
#include "stt/readiness.hpp"

namespace dikto::hotkey::actions {

std::shared_ptr<const ActionServices> default_action_services() {
  static const std::shared_ptr<const ActionServices> services = [] {
    auto s = std::make_shared<ActionServices>();
    s->clock = steady_clock();
    s->latency_trace = [](std::string_view mark) { diagnostics::append_latency_trace(mark); };
    s->wall_clock = &time::system_clock();
    s->voice_ready = [](const config::AppConfig& settings, const config::DictationMode& mode) {
      return !stt::check_voice_readiness(settings, mode).has_value();
    };
    return s;
  }();
  return services;
}

}  // namespace dikto::hotkey::actions
