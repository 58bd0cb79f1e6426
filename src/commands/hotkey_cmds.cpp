// The hotkey subsystem's commands.

#include <array>

#include "commands/all_commands.hpp"
#include "hotkey/engine.hpp"

namespace dikto::commands {

void register_hotkey_commands(CommandSet& set) {
  // The modifiers the hotkey matching holds: [ctrl, alt, shift, meta].
  set.sync("get_modifier_state", [] {
    const hotkey::ModifierSnapshot held = hotkey::modifier_snapshot();
    return std::array<bool, 4>{held.ctrl, held.alt, held.shift, held.meta};
  });
}

}  // namespace dikto::commands
