#include "hotkey/actions/services.hpp"

#include "core/time.hpp"

namespace dikto::hotkey::actions {

std::shared_ptr<const ActionServices> default_action_services() {
  static const std::shared_ptr<const ActionServices> services = [] {
    auto s = std::make_shared<ActionServices>();
    s->clock = steady_clock();
    s->wall_clock = &time::system_clock();
    s->voice_ready = [](const config::AppConfig&, const config::DictationMode&) { return true; };
    return s;
  }();
  return services;
}

}  // namespace dikto::hotkey::actions
