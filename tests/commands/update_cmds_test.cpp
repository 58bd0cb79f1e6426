// The update and telemetry commands as a page calls them.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/harness.hpp"

namespace dikto::commands {
namespace {

using testing::error;

TEST(UpdateCommands, TheRestartArgumentIsRequiredAndTheTelemetryStateAnswers) {
  testing::Harness h;
  const auto bad = [](std::string_view reason) {
    return error(fmt::format("invalid args `restart` for command `download_and_install_update`: {}", reason));
  };
  // The restart flag has no default, so leaving it out fails, and so does a value that is not a
  // boolean.
  EXPECT_EQ(h.call("download_and_install_update"),
            bad("command download_and_install_update missing required key restart"));
  EXPECT_EQ(h.call("download_and_install_update", R"({"restart":"yes"})"),
            bad(R"(invalid type: string "yes", expected a boolean)"));

  const auto answer = h.call("get_beta_telemetry_state");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto state = nlohmann::json::parse(answer.json);
  // beta_build and telemetry_forced always match. The session id has 36 characters and stays the
  // same on every call, so each process has one session.
  EXPECT_EQ(state["beta_build"], state["telemetry_forced"]);
  EXPECT_EQ(state["session_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(h.call("get_beta_telemetry_state").json, answer.json);  // one session per process
}

}  // namespace
}  // namespace dikto::commands
