/*
 * Binds command names to their handler slots and routes each framework call to the bound handler.
 * At registration, bind_check checks the name against the command table or the plugin key form and
 * returns the empty slot that CommandSet::sync or async fills. Later, dispatch_command looks the
 * name up the same way, so a name reaches the same slot both times.
 */
#include "commands/command_set.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"

namespace dikto::commands {
namespace {

constexpr std::string_view kTarget = "dikto_voice::commands";

// The log is flushed before std::abort, which runs no exit handlers that would write out buffered
// lines.
[[noreturn]] void binding_fault(std::string_view name, std::string_view problem) {
  const std::string message = fmt::format("command `{}` cannot be bound: {}", name, problem);
  log::error(kTarget, "{}", message);
  log::flush();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

namespace detail {

platform::InvokeResponse exception_response(std::exception_ptr error) {
  return platform::InvokeResponse::error(async::describe_exception(error));
}

}  // namespace detail

CommandSet::Slot CommandSet::bind_check(std::string_view name, bool synchronous) {
  if (name.starts_with(platform::kPluginCommandPrefix)) {
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) binding_fault(name, "a plugin command's key is plugin:<plugin>|<command>");
    // The map stores an owned copy of the full key, and a std::map node stays in place, so the
    // returned command view outlives the caller's string. For "plugin:opener|open_url" the errors
    // name "open_url".
    auto [slot, added] = plugin_handlers_.try_emplace(std::string(name));
    if (!added) binding_fault(name, "it is bound already");
    return {std::string_view(slot->first).substr(bar + 1), &slot->second};
  }
  const auto index = find_command(name);
  if (!index) binding_fault(name, "it is not in the command table");
  const CommandEntry& entry = command_table()[*index];
  if (is_synchronous(entry.kind) != synchronous) {
    binding_fault(name, synchronous ? "the table makes it asynchronous" : "the table makes it synchronous");
  }
  if (handlers_[*index]) binding_fault(name, "it is bound already");
  return {entry.name, &handlers_[*index]};
}

const CommandSet::Handler* CommandSet::handler(std::size_t index) const {
  if (index >= handlers_.size() || !handlers_[index]) return nullptr;
  return &handlers_[index];
}

const CommandSet::Handler* CommandSet::plugin_handler(std::string_view key) const {
  const auto found = plugin_handlers_.find(key);
  return found == plugin_handlers_.end() ? nullptr : &found->second;
}

bool dispatch_command(const CommandSet& set, platform::Invocation call) {
  const std::string& name = call.message.command;
  const CommandSet::Handler* handler = nullptr;
  if (name.starts_with(platform::kPluginCommandPrefix)) {
    handler = set.plugin_handler(name);
  } else if (const auto index = find_command(name)) {
    handler = set.handler(*index);
  }
  // A table entry that was never bound answers false, the same as an unknown name.
  if (handler == nullptr) return false;
  (*handler)(std::move(call));
  return true;
}

}  // namespace dikto::commands
