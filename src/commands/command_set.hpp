#pragma once
// The commands the front end can call, each bound to its entry of the command
// table (command_table.hpp) with its arguments and its body:
//
//   void register_history_commands(CommandSet& set) {
//     set.async("search_history", args(arg::state(), arg::text("query")),
//               [](state::AppState& s, std::string query) { return history::search_history(s.config_dir, query); });
//     set.sync("get_app_log_empty", args(arg::state()), [](state::AppState& s) { return s.logger->is_buffer_empty(); });
//   }
//
// Plugin commands are bound under their key the same way:
//   set.async("plugin:opener|open_url", args(arg::app(), arg::text("url")), ...);
//
// A synchronous command runs on the event loop inside the dispatcher's call and
// is answered before the dispatcher returns. An asynchronous command's spawner
// moves the call into a task on the runtime and returns at once; the task
// decodes the arguments, runs the body and answers on a runtime worker. A plain
// body of an asynchronous command runs on the runtime's blocking pool (it may
// block); a body returning asio::awaitable<R> is awaited on the task.
//
// Arguments are decoded in order; the first that fails is the answer and the
// body does not run. The body's result is answered by reply.hpp's rules: a
// value, a Result (its error text as the error), Status or void as null. An
// exception that escapes a body is answered with its text.
//
// Binding a name that is not in the table, with the other kind, or twice is
// a programming error: the process ends with a message naming the command.

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "commands/reply.hpp"
#include "core/async/runtime.hpp"
#include "platform/command_bridge.hpp"

namespace dikto::commands {

// The argument descriptors of a command, in decoding order.
template <class... A>
constexpr std::tuple<A...> args(A... a) {
  return {a...};
}

namespace detail {

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {};

// Decodes the arguments in order, stopping at the first failure.
template <class... A>
Result<std::tuple<typename A::type...>> decode_all(const CallContext& call, const std::tuple<A...>& descriptors) {
  std::tuple<std::optional<typename A::type>...> slots;
  std::string error;
  const bool failed = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (... || [&] {
      auto decoded = std::get<I>(descriptors).decode(call);
      if (!decoded) {
        error = std::move(decoded.error());
        return true;
      }
      std::get<I>(slots).emplace(std::move(*decoded));
      return false;
    }());
  }(std::index_sequence_for<A...>{});
  if (failed) return fail(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple<typename A::type...>(std::move(*slot)...); }, slots);
}

// Calls the body with the decoded arguments as their descriptors pass them.
template <class F, class... A>
decltype(auto) call_body(F& body, std::tuple<typename A::type...>& values, const std::tuple<A...>&) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return body(A::pass(std::get<I>(values))...);
  }(std::index_sequence_for<A...>{});
}

platform::InvokeResponse exception_response(std::exception_ptr error);

// Runs the body and encodes its outcome; void bodies answer null, and an
// exception that escapes the body is answered with its text.
template <class F, class... A>
platform::InvokeResponse run_and_encode(F& body, std::tuple<typename A::type...>& values,
                                        const std::tuple<A...>& descriptors) {
  using R = decltype(call_body(body, values, descriptors));
  try {
    if constexpr (std::is_void_v<R>) {
      call_body(body, values, descriptors);
      return platform::InvokeResponse::success("null");
    } else {
      return encode_outcome(call_body(body, values, descriptors));
    }
  } catch (...) {
    return exception_response(std::current_exception());
  }
}

template <class F, class... A>
boost::asio::awaitable<platform::InvokeResponse> command_task(std::string_view name, platform::InvokeMessage message,
                                                              platform::AppHandle app, std::tuple<A...> descriptors,
                                                              F body) {
  const CallContext call{name, message, app};
  auto values = decode_all(call, descriptors);
  if (!values) co_return platform::InvokeResponse::error(values.error());
  using R = decltype(call_body(body, *values, descriptors));
  if constexpr (is_awaitable<R>::value) {
    auto task = call_body(body, *values, descriptors);
    if constexpr (std::is_void_v<typename R::value_type>) {
      co_await std::move(task);
      co_return platform::InvokeResponse::success("null");
    } else {
      auto outcome = co_await std::move(task);
      co_return encode_outcome(std::move(outcome));
    }
  } else {
    // The work owns what it uses: a cancelled task (at shutdown) ends before
    // the blocking work it leaves behind.
    auto work = [body, values = std::move(*values), descriptors]() mutable {
      return run_and_encode(body, values, descriptors);
    };
    auto done = co_await app->runtime().spawn_blocking(std::move(work));
    if (!done) co_return platform::InvokeResponse::error(done.error());
    co_return std::move(*done);
  }
}

}  // namespace detail

class CommandSet {
 public:
  using Handler = std::function<void(platform::Invocation)>;

  CommandSet() = default;
  CommandSet(CommandSet&&) = default;
  CommandSet& operator=(CommandSet&&) = default;

  template <class F>
  void sync(std::string_view name, F body) {
    sync(name, std::tuple<>{}, std::move(body));
  }
  template <class... A, class F>
  void sync(std::string_view name, std::tuple<A...> descriptors, F body) {
    const auto [command, slot] = bind_check(name, true);
    *slot = [command, descriptors, body](platform::Invocation call) mutable {
      const CallContext context{command, call.message, call.app};
      auto values = detail::decode_all(context, descriptors);
      std::move(call.responder)
          .respond(values ? detail::run_and_encode(body, *values, descriptors)
                          : platform::InvokeResponse::error(values.error()));
    };
  }

  template <class F>
  void async(std::string_view name, F body) {
    async(name, std::tuple<>{}, std::move(body));
  }
  template <class... A, class F>
  void async(std::string_view name, std::tuple<A...> descriptors, F body) {
    const auto [command, slot] = bind_check(name, false);
    *slot = [command, descriptors, body](platform::Invocation call) {
      auto responder = std::make_shared<platform::InvokeResponder>(std::move(call.responder));
      call.app->runtime().spawn(
          detail::command_task(command, std::move(call.message), call.app, descriptors, body),
          [responder](Result<platform::InvokeResponse> done) {
            std::move(*responder).respond(done ? std::move(*done) : platform::InvokeResponse::error(done.error()));
          });
    };
  }

  // The handler bound to the table entry at `index`, or null.
  const Handler* handler(std::size_t index) const;
  // The handler bound to a plugin command's key ("plugin:opener|open_url"),
  // or null.
  const Handler* plugin_handler(std::string_view key) const;

 private:
  struct Slot {
    std::string_view command;  // as its argument errors name it
    Handler* handler;
  };
  // The empty slot of `name`: a table entry, or a plugin command's key (its
  // errors name the command after '|'). Ends the process on a name outside
  // the table or of the other kind, a plugin key without '|', or a second
  // binding.
  Slot bind_check(std::string_view name, bool synchronous);

  std::array<Handler, kCommandCount> handlers_{};
  std::map<std::string, Handler, std::less<>> plugin_handlers_;
};

// The framework's handler of every command: hands the call to the command
// bound to its name (or plugin key) and returns true, or returns false (the
// framework answers "Command <name> not found") for a name outside the table
// or not bound. Runs on the event loop.
bool dispatch_command(const CommandSet& set, platform::Invocation call);

}  // namespace dikto::commands
