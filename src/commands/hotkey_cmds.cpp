// The hotkey subsystem's commands.

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "commands/all_commands.hpp"
#include "diagnostics/test_rows.hpp"
#include "hotkey/engine.hpp"

namespace dikto::commands {

void register_hotkey_commands(CommandSet& set) {
  // The modifiers the hotkey matching holds: [ctrl, alt, shift, meta]. The
  // snapshot is also a row for the next diagnostics report (logging is not
  // forced for it).
  set.sync("get_modifier_state", [] {
    const auto start = std::chrono::steady_clock::now();
    const hotkey::ModifierSnapshot held = hotkey::modifier_snapshot();
    const std::uint64_t duration_ms = diagnostics::whole_millis(std::chrono::steady_clock::now() - start);
    diagnostics::push_test_row({"Modifier state snapshot", "info", duration_ms,
                                fmt::format("ctrl={} alt={} shift={} meta={}", held.ctrl, held.alt, held.shift,
                                            held.meta),
                                {}, {}});
    return std::array<bool, 4>{held.ctrl, held.alt, held.shift, held.meta};
  });
}

}  // namespace dikto::commands
