/*
 * Carries a page's command call from any thread onto the event loop, checks it against the
 * authority, and hands it to the application's handler together with a responder. Each call owns
 * one shared CallCore, held by the queued task and by the responder. The core lets the first
 * answer through, reports any later one, and reports a call whose last holder released it
 * unanswered.
 */
#include "platform/command_bridge.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::platform {
namespace {

constexpr std::string_view kTarget = "dikto_voice::framework";

}  // namespace

namespace detail {

// Shared state of one call. Its destructor runs when the last shared pointer goes, whether that is
// the queued task's or the responder's, so a handler that returns true and then drops the
// invocation causes the "released without an answer" fault.
struct CallCore {
  CallCore(std::string command, InvokeRoute route) : command(std::move(command)), route(std::move(route)) {}
  CallCore(const CallCore&) = delete;
  CallCore& operator=(const CallCore&) = delete;

  ~CallCore() {
    if (!answered) report("released without an answer");
  }

  // The flag is checked and set under the lock, but the answer is delivered outside it, so deliver
  // runs without the mutex held; of two racing callers only the first gets through.
  void answer(InvokeResponse response) {
    {
      std::lock_guard lock(mu);
      if (answered) {
        report("answered more than once; the later answer was dropped");
        return;
      }
      answered = true;
    }
    if (route.deliver) route.deliver(std::move(response));
  }

  void report(std::string_view problem) {
    log::error(kTarget, "call of command {} {}", command, problem);
    if (route.fault) route.fault(problem);
  }

  const std::string command;
  InvokeRoute route;
  std::mutex mu;
  bool answered = false;
};

}  // namespace detail

InvokePayload InvokePayload::json(json::Value value) {
  InvokePayload p;
  p.value_ = std::make_shared<const json::Value>(std::move(value));
  return p;
}

Result<InvokePayload> InvokePayload::parse(std::string_view json_text) {
  try {
    return json(json::Value::parse(json_text));
  } catch (const json::Value::exception& e) {
    return fail("invalid JSON payload: ", e.what());
  }
}

InvokePayload InvokePayload::empty_object() {
  // Every empty-object payload shares this one static value.
  static const auto empty = std::make_shared<const json::Value>(json::Value::object());
  InvokePayload p;
  p.value_ = empty;
  return p;
}

InvokePayload InvokePayload::bytes(std::vector<std::uint8_t> data) {
  InvokePayload p;
  p.bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  return p;
}

InvokeResponse InvokeResponse::error(std::string_view message) {
  std::string out;
  // A message quoted from outside (an OS error, a name as sent) may hold
  // bytes that are not UTF-8; the page receives them replaced.
  if (text::validate_utf8(message)) {
    json::append_quoted(out, message);
  } else {
    json::append_quoted(out, text::from_utf8_lossy(message));
  }
  return failure(std::move(out));
}

void InvokeResponder::respond(InvokeResponse response) && {
  auto core = std::move(core_);
  if (core) core->answer(std::move(response));
}

CommandBridge::CommandBridge(WindowHost& app, InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority)
    : app_(app), handler_(std::move(handler)), authority_(std::move(authority)) {}

bool CommandBridge::admits(const InvokeMessage& message) const {
  if (authority_) return authority_->admits(message);
  return !message.command.starts_with(kPluginCommandPrefix);
}

void CommandBridge::invoke(InvokeMessage message, InvokeRoute route) {
  auto core = std::make_shared<detail::CallCore>(message.command, std::move(route));
  // The task captures this, so the bridge must outlive every call it has queued.
  app_.post([this, core = std::move(core), message = std::move(message)]() mutable {
    if (!admits(message)) {
      log::warn(kTarget, "call of command {} from window {} refused", core->command, message.window_label);
      core->answer(InvokeResponse::error("Command " + core->command + " not allowed by ACL"));
      return;
    }
    // With no handler set, every admitted call is answered "not found". A handler that returns
    // false and still answers later causes the more-than-once fault.
    const bool known = handler_ && handler_(Invocation{std::move(message), InvokeResponder(core), AppHandle(app_)});
    if (!known) core->answer(InvokeResponse::error("Command " + core->command + " not found"));
  });
}

Plugin command_bridge_plugin(InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority) {
  return {"commands", [handler = std::move(handler), authority = std::move(authority)](WindowHost& app) -> Status {
            app.manage(std::make_shared<CommandBridge>(app, handler, authority));
            return ok();
          }};
}

}  // namespace dikto::platform
