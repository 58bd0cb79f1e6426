#pragma once
// The process-wide hotkey engine as the tests of its callers see it.

#include <string>
#include <vector>

#include "hotkey/engine.hpp"

namespace dikto::hotkey::testing {

// The engine's installed hotkeys by id, in matching order.
inline std::vector<std::string> registered_hotkeys() {
  std::vector<std::string> ids;
  for (auto id : engine().registration_ids()) ids.emplace_back(id);
  return ids;
}

// Installs one dictation hotkey "hold" whose key is still down; returns its
// held flag, which a reset clears.
inline SharedFlag install_held_dictation_hotkey() {
  HotkeyRegistration hold;
  hold.id = "hold";
  hold.is_dictation = true;
  hold.active->store(true);
  SharedFlag held = hold.active;
  engine().set_registrations({hold});
  return held;
}

}  // namespace dikto::hotkey::testing
