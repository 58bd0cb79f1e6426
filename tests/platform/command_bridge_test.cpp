// The command bridge: calls queued on the event loop, the framework's answer
// for unknown names, and the faults of a call answered twice or never.

#include <gtest/gtest.h>

#include <thread>

#include "platform/command_bridge.hpp"
#include "platform/sim/sim_calls.hpp"

namespace dikto::platform {
namespace {

// Builds a host that has only the command bridge plugin, one worker thread and a window labelled
// "main", then starts it. A null authority leaves the bridge without one, and the second test
// shows that such a bridge refuses every "plugin:" command.
std::unique_ptr<WindowHost> make_app(InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority = nullptr) {
  AppBuilder builder;
  builder.plugin(command_bridge_plugin(std::move(handler), std::move(authority)));
  HostServices services;
  services.worker_threads = 1;
  auto app = builder.build(minimal_context("io.dikto.test", {"main"}), std::move(services));
  EXPECT_TRUE(app.has_value());
  EXPECT_TRUE((*app)->start());
  return std::move(*app);
}

TEST(CommandBridge, CallsRunOnTheLoopInOrderAndUnknownNamesAreAnsweredByTheFramework) {
  std::vector<std::string> seen;
  std::vector<std::uint8_t> bytes_seen;
  // Returning false without responding tells the bridge that the name is unknown. The bridge then
  // answers with its own "not found" failure, which is why "unknown" still gets an answer.
  auto app = make_app([&seen, &bytes_seen](Invocation call) {
    seen.push_back(call.message.command + "@" + call.message.window_label);
    if (call.message.command == "unknown") return false;
    // data() is non-null only for a byte payload, as the Payloads test checks, so a JSON payload
    // leaves bytes_seen empty.
    if (const auto* data = call.message.payload.data()) bytes_seen = *data;
    EXPECT_TRUE(call.app->on_loop_thread());
    std::move(call.responder).respond(InvokeResponse::success("1"));
    return true;
  });
  auto bridge = app->state<CommandBridge>();
  auto first = sim::call(*bridge, {"known", InvokePayload::bytes({7, 8}), "overlay"});
  auto second = sim::call(*bridge, {"unknown"});
  // sim::call only queues the invocation, so neither the handler nor the answer exists until
  // run_pending drains the loop.
  EXPECT_FALSE(first->answer().has_value());  // nothing runs before the loop does
  app->run_pending();
  // A call built without a window label arrives labelled "main". The queued order is kept, so
  // "known" runs before "unknown".
  EXPECT_EQ(seen, (std::vector<std::string>{"known@overlay", "unknown@main"}));
  EXPECT_EQ(bytes_seen, (std::vector<std::uint8_t>{7, 8}));
  EXPECT_EQ(first->answer(), InvokeResponse::success("1"));
  // Failure payloads are JSON text, so the message is wrapped in its own quotes.
  EXPECT_EQ(second->answer(), InvokeResponse::failure(R"("Command unknown not found")"));
  EXPECT_TRUE(first->faults().empty() && second->faults().empty());
}

// Admits calls from the window "main" only.
class MainOnly final : public CommandAuthority {
 public:
  // Exact label comparison, so any other window, "overlay" included, is refused.
  bool admits(const InvokeMessage& call) const override { return call.window_label == "main"; }
};

TEST(CommandBridge, RefusedCallsNeverReachTheHandler) {
  std::vector<std::string> seen;
  const auto handler = [&seen](Invocation call) {
    seen.push_back(call.message.command);
    std::move(call.responder).respond(InvokeResponse::success("null"));
    return true;
  };
  auto app = make_app(handler, std::make_shared<MainOnly>());
  auto bridge = app->state<CommandBridge>();
  // Sent from "overlay", so the bridge answers with the ACL failure itself. The handler never sees
  // it, which leaves seen with one entry.
  auto refused = sim::call(*bridge, {"plugin:window|title", InvokePayload::empty_object(), "overlay"});
  auto admitted = sim::call(*bridge, {"plugin:window|title"});
  app->run_pending();
  EXPECT_EQ(refused->answer(), InvokeResponse::failure(R"("Command plugin:window|title not allowed by ACL")"));
  EXPECT_EQ(admitted->answer(), InvokeResponse::success("null"));
  EXPECT_EQ(seen, std::vector<std::string>{"plugin:window|title"});

  // Without an authority no plugin command is admitted; application commands are.
  seen.clear();
  auto open = make_app(handler);
  auto plain = open->state<CommandBridge>();
  // Without an authority, the "plugin:" prefix is refused even from "main", while the
  // application's own command passes even from "overlay".
  auto plugin = sim::call(*plain, {"plugin:app|version"});
  auto own = sim::call(*plain, {"get_platform", InvokePayload::empty_object(), "overlay"});
  open->run_pending();
  EXPECT_EQ(plugin->answer(), InvokeResponse::failure(R"("Command plugin:app|version not allowed by ACL")"));
  EXPECT_EQ(own->answer(), InvokeResponse::success("null"));
  EXPECT_EQ(seen, std::vector<std::string>{"get_platform"});
}

TEST(CommandBridge, ASecondAnswerOrNoneAtAllIsAFault) {
  auto app = make_app([](Invocation call) {
    // Reported as known but never answered. When the responder is released, the bridge records a
    // fault and the call has no answer at all.
    if (call.message.command == "drop") return true;  // known, but never answered
    if (call.message.command == "late") {
      std::move(call.responder).respond(InvokeResponse::success("null"));
      // A real answer followed by false: the framework's "not found" answer comes second and is
      // the one dropped, so the first answer stands.
      return false;  // the framework's answer comes second
    }
    // The responder moves to another thread and answers there. join makes the answer exist before
    // the handler returns, and answered_on shows a thread other than the test's.
    std::thread([responder = std::move(call.responder)]() mutable {
      std::move(responder).respond(InvokeResponse::error("from \"elsewhere\""));
    }).join();
    return true;
  });
  auto bridge = app->state<CommandBridge>();
  auto dropped = sim::call(*bridge, {"drop"});
  auto late = sim::call(*bridge, {"late"});
  auto threaded = sim::call(*bridge, {"thread"});
  app->run_pending();
  EXPECT_FALSE(dropped->answer().has_value());
  EXPECT_EQ(dropped->faults(), std::vector<std::string>{"released without an answer"});
  EXPECT_EQ(late->answer(), InvokeResponse::success("null"));
  EXPECT_EQ(late->faults(), std::vector<std::string>{"answered more than once; the later answer was dropped"});
  EXPECT_EQ(threaded->answer(), InvokeResponse::failure(R"("from \"elsewhere\"")"));
  EXPECT_NE(threaded->answered_on(), std::this_thread::get_id());
}

TEST(CommandBridge, Payloads) {
  EXPECT_FALSE(InvokePayload::parse("{\"a\":").has_value());
  auto parsed = InvokePayload::parse(R"({"a":[1,"x"]})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->is_bytes());
  ASSERT_NE(parsed->value(), nullptr);
  EXPECT_EQ(parsed->data(), nullptr);
  EXPECT_TRUE(InvokePayload::bytes({}).is_bytes());
  // error() escapes the newline and replaces the invalid byte 0xFF with U+FFFD before quoting, so
  // the result equals a failure built from that already-encoded text.
  EXPECT_EQ(InvokeResponse::error("bad \xff\n"), InvokeResponse::failure("\"bad \xef\xbf\xbd\\n\""));
}

}  // namespace
}  // namespace dikto::platform
