// The account commands as a page calls them: their arguments, replies and
// failure events.

#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "config/store.hpp"
#include "platform/sim/sim_shell.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::commands {
namespace {

using testing::error;
using testing::ok;

TEST(AccountCommands, AnswerThePageSignedOut) {
  test::FakeHttpServer server;
  testing::Harness h(all_commands(), std::nullopt, false);
  {
    // The lock is released when this block ends, before any command runs. The library URL points
    // at the fake server, so any request sent to it would show in request_count.
    auto store = h.t.state->config->lock_blocking();
    config::AppConfig next = store->config;
    next.recipe_library_url = server.base_url();
    ASSERT_TRUE(config::save_config(*store, std::move(next), false));
  }
  EXPECT_EQ(h.call("get_account"), ok("null"));
  EXPECT_EQ(h.call("get_account_avatar"), ok("null"));
  EXPECT_EQ(h.call("update_account_profile", R"({"name":null})"), error("not_signed_in"));
  EXPECT_EQ(h.call("remove_account_avatar"), error("not_signed_in"));
  // The empty-bytes check answers before the sign-in state does: the reply is avatar_empty, not
  // not_signed_in.
  EXPECT_EQ(h.call("upload_account_avatar", R"({"bytes":[]})"), error("avatar_empty"));
  EXPECT_FALSE(h.call("upload_account_avatar", R"({"bytes":[0,256]})").ok) << "bytes are 0 to 255";
  EXPECT_FALSE(h.call("update_account_profile", R"({"name":5})").ok);

  // A code made only of spaces counts as empty, and the failure also reaches the page as an
  // account-sign-in-failed event.
  EXPECT_EQ(h.call("complete_sign_in", R"({"code":"   "})"), error("empty_code"));
  EXPECT_EQ(h.t.pages->events_named("account-sign-in-failed").at(0).payload, R"({"error":"empty_code"})");
  EXPECT_EQ(h.call("complete_sign_in", R"({"code":"c"})"), error("no_pending_sign_in"));

  auto opener = std::make_shared<platform::sim::SimOpener>();
  h.t.app->manage(std::shared_ptr<platform::Opener>(opener));
  // Beginning a sign-in opens a device-authorization page under the library URL, carrying a
  // challenge.
  EXPECT_EQ(h.call("begin_sign_in"), ok("null"));
  ASSERT_EQ(opener->opened().size(), 1u);
  EXPECT_TRUE(opener->opened()[0].starts_with(server.base_url() + "/auth/device?challenge=")) << opener->opened()[0];

  const auto signed_out = h.call("sign_out");
  EXPECT_TRUE(signed_out.ok);
  EXPECT_TRUE(signed_out.json.starts_with("{")) << signed_out.json;
  // None of the calls above, signing out included, sent a request to the server.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace dikto::commands
