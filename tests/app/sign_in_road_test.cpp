// The browser sign-in across two processes: the running application begins
// it, and a second `dikto` started with the dikto://auth link the browser
// hands back completes it in the first.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "account/sign_in.hpp"
#include "app/second_start.hpp"
#include "app/sim_app.hpp"
#include "platform/linux/unix_single_instance.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::app {
namespace {

namespace fs = std::filesystem;
using test::ScriptedReply;

// Starts the built program with `link` as its argument and waits for its
// exit code.
int start_second_dikto(const fs::path& root, const std::string& link) {
  const pid_t pid = testing::spawn_second_start(root, {DIKTO_EXECUTABLE, link});
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SignInRoad, ASecondStartWithTheLinkCompletesTheSignInOfTheFirst) {
  testing::SimApp sim;
  const fs::path root = sim.dir.path() / "road";
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  sim.services.single_instance =
      std::make_shared<platform::linux_backend::UnixSingleInstance>(root / "run" / build_app_context().value().config.identifier);
  sim.services.startup.install_services = [](state::AppState& s) {
    s.sign_in.install(account::make_sign_in_links(s.app));
  };
  ASSERT_EQ(sim.start(), Status(ok()));
  auto state = sim.state();

  // The service: the code is exchanged only with the verifier of the
  // challenge the page was opened with.
  test::FakeHttpServer service;
  std::string challenge;
  service.on("POST", "/api/device/token", [&challenge](const test::CapturedRequest& r) {
    const auto body = nlohmann::json::parse(r.body);
    if (body["code"] != "one-time code" || account::challenge_of(body["verifier"].get<std::string>()) != challenge) {
      return ScriptedReply{.status = 400, .body = R"({"error":"invalid_grant"})"};
    }
    return ScriptedReply{.body = R"({"token":"tok-road","user":{"email":"ann@example.com"}})"};
  });
  {
    auto store = state->config->lock_blocking();
    config::AppConfig next = store->config;
    next.recipe_library_url = service.base_url();
    ASSERT_TRUE(config::save_config(*store, std::move(next), false));
  }
  const Status begun = sim.app->runtime()
                           .spawn_future(account::begin_sign_in(*state, sim.opener.get(),
                                                                [](const char*) { return std::nullopt; }))
                           .get();
  ASSERT_EQ(begun, Status(ok()));
  ASSERT_EQ(sim.opener->opened().size(), 1u);
  const std::string page = sim.opener->opened()[0];
  const auto at = page.find("challenge=") + 10;
  challenge = page.substr(at, page.find('&', at) - at);

  ASSERT_EQ(start_second_dikto(root, "dikto://auth?code=one-time+code&state=x"), 0);
  const auto signed_in = [&] {
    sim.app->run_pending();
    return !sim.pages->events_named("account-signed-in").empty();
  };
  ASSERT_TRUE(testing::eventually(signed_in));
  const config::AppConfig saved = config::load_config(sim.dir.path(), false).value().config;
  EXPECT_EQ(saved.device_token, "tok-road");
  EXPECT_EQ(saved.account_email, "ann@example.com");

  // Nothing is pending any more: a second link sends nothing and says why.
  const std::size_t exchanges = service.requests().size();
  ASSERT_EQ(start_second_dikto(root, "dikto://auth?code=again"), 0);
  const auto refused = [&] {
    sim.app->run_pending();
    return !sim.pages->events_named("account-sign-in-failed").empty();
  };
  ASSERT_TRUE(testing::eventually(refused));
  EXPECT_EQ(sim.pages->events_named("account-sign-in-failed")[0].payload, R"({"error":"no_pending_sign_in"})");
  EXPECT_EQ(service.requests().size(), exchanges);
  EXPECT_TRUE(sim.logs.contains("Deep-link sign-in failed: no_pending_sign_in"));
}

}  // namespace
}  // namespace dikto::app
