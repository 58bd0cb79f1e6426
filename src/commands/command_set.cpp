#include "commands/command_set.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"

namespace dikto::commands {
namespace {

constexpr std::string_view kTarget = "dikto_voice::commands";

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

std::string_view CommandSet::bind_check(std::string_view name, bool synchronous) const {
  const auto index = find_command(name);
  if (!index) binding_fault(name, "it is not in the command table");
  const CommandEntry& entry = command_table()[*index];
  if (is_synchronous(entry.kind) != synchronous) {
    binding_fault(name, synchronous ? "the table makes it asynchronous" : "the table makes it synchronous");
  }
  if (handlers_[*index]) binding_fault(name, "it is bound already");
  return entry.name;
}

void CommandSet::bind(std::string_view command, Handler handler) { handlers_[*find_command(command)] = std::move(handler); }

const CommandSet::Handler* CommandSet::handler(std::size_t index) const {
  if (index >= handlers_.size() || !handlers_[index]) return nullptr;
  return &handlers_[index];
}

bool dispatch_command(const CommandSet& set, platform::Invocation call) {
  const auto index = find_command(call.message.command);
  if (!index) return false;
  const CommandSet::Handler* handler = set.handler(*index);
  if (handler == nullptr) return false;
  (*handler)(std::move(call));
  return true;
}

}  // namespace dikto::commands
