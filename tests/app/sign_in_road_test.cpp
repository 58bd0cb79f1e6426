// The browser sign-in across two processes: the running application begins
// it, and a second `dikto` started with the dikto://auth link the browser
// hands back completes it in the first.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "account/sign_in.hpp"
#include "app/sim_app.hpp"
#include "platform/linux/unix_single_instance.hpp"
#include "support/fake_http_server.hpp"

extern char** environ;

namespace dikto::app {
namespace {

namespace fs = std::filesystem;
using test::ScriptedReply;

// Starts the built program with `link` as its argument, its single-instance
// folder under `run`, and waits for its exit code.
int start_second_dikto(const fs::path& root, const std::string& link) {
  const std::vector<std::string> argv = {DIKTO_EXECUTABLE, link};
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (root / "run").string(),
                                  "DIKTO_CONFIG_DIR=" + (root / "second").string(), "HOME=" + root.string(),
                                  "ASAN_OPTIONS=detect_leaks=0"};
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    if (!var.starts_with("XDG_RUNTIME_DIR=") && !var.starts_with("DIKTO_CONFIG_DIR=") && !var.starts_with("HOME=") &&
        !var.starts_with("ASAN_OPTIONS=")) {
      env.emplace_back(var);
    }
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, DIKTO_EXECUTABLE, nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SignInRoad, ASecondStartWithTheLinkCompletesTheSignInOfTheFirst) {
  testing::SimApp sim;
  const fs::path root = sim.dir.path() / "road";
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  sim.services.single_instance =
      std::make_shared<platform::linux_backend::UnixSingleInstance>(root / "run" / build_app_context().identifier);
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
