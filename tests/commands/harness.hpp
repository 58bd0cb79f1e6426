#pragma once
// An application with its state, a command bridge over a set of commands, and
// calls made the way a page makes them. Every call must be answered exactly
// once: a missing answer or a fault reported by the bridge fails the test.
//
//   Harness h;
//   EXPECT_EQ(h.call("get_platform"), ok(R"("linux")"));
//   EXPECT_EQ(h.call("set_hotkeys_paused", "{}"), error("invalid args `paused` ..."));

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/all_commands.hpp"
#include "hotkey/engine.hpp"
#include "platform/command_bridge.hpp"
#include "platform/sim/sim_calls.hpp"
#include "state/test_app.hpp"

namespace dikto::platform {
inline void PrintTo(const InvokeResponse& r, std::ostream* os) {
  *os << (r.ok ? "ok " : "error ") << r.json;
  if (r.bytes) *os << r.bytes->size() << " raw bytes";
}
}  // namespace dikto::platform

namespace dikto::commands::testing {

inline platform::InvokeResponse ok(std::string body) { return platform::InvokeResponse::success(std::move(body)); }
inline platform::InvokeResponse error(std::string_view message) { return platform::InvokeResponse::error(message); }

struct CallOptions {
  std::string window = "main";
  bool webview_alone = true;
};

// A message with a JSON payload text (which must parse).
inline platform::InvokeMessage message(std::string name, std::string_view payload_json = "{}",
                                       const CallOptions& options = {}) {
  auto payload = platform::InvokePayload::parse(payload_json);
  EXPECT_TRUE(payload.has_value()) << payload_json;
  return {std::move(name), payload ? *payload : platform::InvokePayload::empty_object(), options.window,
          options.webview_alone};
}

class Harness {
 public:
  explicit Harness(CommandSet set = all_commands(), std::optional<std::string_view> config_json = std::nullopt,
                   bool prerelease = true)
      : t(config_json, prerelease), set_(std::make_shared<const CommandSet>(std::move(set))) {
    auto commands = set_;
    bridge = std::make_shared<platform::CommandBridge>(
        *t.app, [commands](platform::Invocation call) { return dispatch_command(*commands, std::move(call)); });
  }
  // The settings commands hand hotkeys holding this application to the
  // process-wide engine; they leave with it.
  ~Harness() { hotkey::engine().reset(nullptr, nullptr, false); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Sends the call and runs the event loop once; the answer may still be due.
  std::shared_ptr<platform::sim::SimCall> send(platform::InvokeMessage m) {
    auto record = platform::sim::call(*bridge, std::move(m));
    t.app->run_pending();
    return record;
  }

  // The call's one answer (waiting for an asynchronous one).
  platform::InvokeResponse answer_of(const platform::sim::SimCall& record) {
    auto answer = record.wait();
    EXPECT_TRUE(answer.has_value()) << "the call was not answered";
    EXPECT_TRUE(record.faults().empty()) << record.faults().front();
    return answer.value_or(platform::InvokeResponse{});
  }

  platform::InvokeResponse call(platform::InvokeMessage m) { return answer_of(*send(std::move(m))); }
  platform::InvokeResponse call(std::string name, std::string_view payload_json = "{}",
                                const CallOptions& options = {}) {
    return call(message(std::move(name), payload_json, options));
  }

  state::testing::TestApp t;
  std::shared_ptr<platform::CommandBridge> bridge;

 private:
  std::shared_ptr<const CommandSet> set_;
};

}  // namespace dikto::commands::testing
