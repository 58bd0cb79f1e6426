#include "modes/auto_activation.hpp"

#include "state/app_state.hpp"

namespace dikto::modes {

void clear_auto_activate_restore(state::AppState& state) {
  state.auto_activate_active->exchange(false);
  std::lock_guard lock(state.auto_activate_restore_mode->mu);
  state.auto_activate_restore_mode->value.reset();
}

}  // namespace dikto::modes
