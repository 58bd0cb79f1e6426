#pragma once
// The front end's command table: every command name the front end may call,
// with its kind, fixed when the program is built. A name is matched byte for
// byte over its whole length (no case folding, trimming or prefixes), and the
// lookup compares it only with names of its own length and allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dikto::commands {

enum class Kind : std::uint8_t {
  Sync,        // a synchronous wrapper, answered before the dispatcher returns
  Dispatcher,  // synchronous, answered by the dispatcher itself
  Async,       // a spawner: the command's task answers later
};

struct CommandEntry {
  std::string_view name;
  Kind kind;
};

inline constexpr std::size_t kCommandCount = 173;
inline constexpr std::size_t kMinNameLength = 8;
inline constexpr std::size_t kMaxNameLength = 37;

// In the order of the subsystems that own the commands.
const std::array<CommandEntry, kCommandCount>& command_table();

// The position of `name` in command_table(), or none.
std::optional<std::size_t> find_command(std::string_view name);

constexpr bool is_synchronous(Kind kind) { return kind != Kind::Async; }

}  // namespace dikto::commands
