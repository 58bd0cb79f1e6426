#pragma once
// The command bridge of the desktop framework: carries a page's call of a
// named command to the application's handler and the call's one answer back.
//
//   builder.plugin(platform::command_bridge_plugin(
//       [](platform::Invocation call) { return handle(std::move(call)); }));
//   ...
//   auto bridge = app->state<platform::CommandBridge>();
//   bridge->invoke({"get_platform", InvokePayload::empty_object(), "main"}, route);
//
// A call is queued on the event loop; the permission authority checks it
// there, then the handler runs, takes the invocation by value and returns
// whether it knew the command. A refused call never reaches the handler and
// is answered "Command <name> not allowed by ACL"; for a name the handler did
// not know the bridge answers "Command <name> not found" itself. Every
// other call is answered exactly once through its responder, on whichever
// thread finishes the command.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace dikto::platform {

// What a call carries: a JSON value (normally an object of arguments keyed by
// their camelCase names) or raw bytes. Immutable and cheap to copy.
class InvokePayload {
 public:
  static InvokePayload json(json::Value value);
  // A page's JSON text; a text that does not parse is an error.
  static Result<InvokePayload> parse(std::string_view json_text);
  static InvokePayload empty_object();
  static InvokePayload bytes(std::vector<std::uint8_t> data);

  bool is_bytes() const { return bytes_ != nullptr; }
  // Null for a bytes payload.
  const json::Value* value() const { return value_.get(); }
  // Null for a JSON payload.
  const std::vector<std::uint8_t>* data() const { return bytes_.get(); }

 private:
  std::shared_ptr<const json::Value> value_;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// Where the calling page's content comes from: the application's own
// (local) or a remote address.
struct InvokeOrigin {
  std::optional<std::string> remote_url;  // none: local
  bool operator==(const InvokeOrigin&) const = default;
};

// One call as the page sent it. The calling window, web view and origin are
// the bridge's knowledge of which page posted the message, never something
// the payload says.
struct InvokeMessage {
  std::string command;
  InvokePayload payload = InvokePayload::empty_object();
  std::string window_label = "main";
  // Whether the calling web view is the only web view of its window (only
  // then does the call name a window).
  bool webview_alone = true;
  // Empty: the window's own web view, labelled as the window.
  std::string webview_label;
  InvokeOrigin origin;

  const std::string& calling_webview() const { return webview_label.empty() ? window_label : webview_label; }
};

// Plugin commands are named "plugin:<plugin>|<command>"; the others are the
// application's own.
inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// Decides which calls may reach their command; the bridge refuses the others
// with "Command <name> not allowed by ACL".
class CommandAuthority {
 public:
  virtual ~CommandAuthority() = default;
  virtual bool admits(const InvokeMessage& call) const = 0;
};

// The one answer of a call: a success body (JSON text, or raw bytes that the
// page receives as an array of bytes) or an error value (a JSON value; every
// error of this application is a JSON string).
struct InvokeResponse {
  bool ok = false;
  std::string json;
  // A raw success answer; `json` is then empty.
  std::optional<std::vector<std::uint8_t>> bytes;

  static InvokeResponse success(std::string body) { return {true, std::move(body), std::nullopt}; }
  static InvokeResponse raw(std::vector<std::uint8_t> data) { return {true, {}, std::move(data)}; }
  static InvokeResponse failure(std::string error_json) { return {false, std::move(error_json), std::nullopt}; }
  // A failure whose error value is `message` as a JSON string.
  static InvokeResponse error(std::string_view message);
  bool operator==(const InvokeResponse&) const = default;
};

// Where the answer of a call goes. `deliver` receives the one answer; `fault`
// hears of an answer after the first (dropped) and of a call released without
// an answer; both are faults of the program.
struct InvokeRoute {
  std::function<void(InvokeResponse)> deliver;
  std::function<void(std::string_view problem)> fault;
};

namespace detail {
struct CallCore;
}

// The one-shot answer channel of a call. Answering consumes it; it guards the
// answer with its own lock, so it may be answered from any thread.
class InvokeResponder {
 public:
  explicit InvokeResponder(std::shared_ptr<detail::CallCore> core) : core_(std::move(core)) {}
  InvokeResponder(InvokeResponder&&) noexcept = default;
  InvokeResponder& operator=(InvokeResponder&&) noexcept = default;
  InvokeResponder(const InvokeResponder&) = delete;
  InvokeResponder& operator=(const InvokeResponder&) = delete;
  ~InvokeResponder() = default;

  void respond(InvokeResponse response) &&;

 private:
  std::shared_ptr<detail::CallCore> core_;
};

// A call handed to the application: the message, its responder and the
// application the calling web view belongs to.
struct Invocation {
  InvokeMessage message;
  InvokeResponder responder;
  AppHandle app;
};

// Returns true when it knew the command (the invocation now belongs to the
// command, which answers it), false otherwise (released unanswered).
using InvokeHandler = std::function<bool(Invocation)>;

// Every call is checked by the authority before it is dispatched; without an
// authority no plugin command ("plugin:...") is admitted and every
// application command is.
class CommandBridge {
 public:
  CommandBridge(WindowHost& app, InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority = nullptr);

  // Queues the call on the event loop (callable from any thread).
  void invoke(InvokeMessage message, InvokeRoute route);

 private:
  bool admits(const InvokeMessage& message) const;

  WindowHost& app_;
  InvokeHandler handler_;
  std::shared_ptr<const CommandAuthority> authority_;
};

// The bridge as a framework service: built while the application is built
// and kept as its managed state (app->state<CommandBridge>()).
Plugin command_bridge_plugin(InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority = nullptr);

}  // namespace dikto::platform
