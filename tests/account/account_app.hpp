#pragma once
// An application whose settings point the maker's service at a loopback fake,
// with helpers to run the account's tasks and look at what they left.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "state/test_app.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::account::testing {

using config::AppConfig;
using test::FakeHttpServer;
using test::ScriptedReply;

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() { change([&](AppConfig& c) { c.recipe_library_url = server.base_url(); }); }

  // Saves a changed copy of the settings, as a settings command would.
  void change(const std::function<void(AppConfig&)>& edit) {
    auto store = t.state->config->lock_blocking();
    AppConfig next = store->config;
    edit(next);
    ASSERT_TRUE(config::save_config(*store, std::move(next), false));
  }
  void sign_in_as(std::string token) {
    change([&](AppConfig& c) {
      c.device_token = std::move(token);
      c.account_email = "ada@example.com";
      c.sync_encryption_secret = "secret";
    });
  }
  AppConfig settings() { return t.state->config->lock_blocking()->config; }
  AppConfig on_disk() { return config::load_config(t.dir.path(), false).value().config; }
  bool signed_out() {
    const AppConfig c = settings();
    return !c.device_token && !c.account_email && !c.sync_encryption_secret;
  }
  // The next save fails: config.json's folder becomes a path under a regular file.
  void break_saving() {
    std::ofstream(t.dir.path() / "plain-file") << "x";
    t.state->config->lock_blocking()->path = t.dir.path() / "plain-file" / "config.json";
  }
  std::size_t events(std::string_view name) { return t.pages->events_named(name).size(); }

  template <class Task>
  auto run(Task task) {
    return t.app->runtime().spawn_future(std::move(task)).get();
  }

  FakeHttpServer server;
  state::testing::TestApp t;
};

}  // namespace dikto::account::testing
