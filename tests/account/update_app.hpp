/*
 * Builds a test application whose update endpoint points at a local fake HTTP server. It registers
 * a simulated notifier, store identity and installer as app services, and an updater configured
 * from the given public key and version. Tests publish release manifests on the fake server, edit
 * and read settings through the config store, and run coroutine tasks to completion on the app
 * runtime. The endpoint is set globally in the constructor and the endpoints are reset in the
 * destructor, so the redirection lasts exactly as long as the object.
 */
#pragma once
// An application with its state, the updater over a sim installer, a sim
// store identity and notifier, and the update host pointed at a loopback
// fake, for the tests of update checks and installation.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "account/updates.hpp"
#include "config/store.hpp"
#include "core/http/endpoints.hpp"
#include "platform/sim/sim_notifier.hpp"
#include "platform/sim/sim_updates.hpp"
#include "state/test_app.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"

namespace dikto::account::testing {

class UpdateApp {
 public:
  // The server and the sim services are member-initialised before this body runs, so base_url and
  // the shared pointers are ready to register.
  explicit UpdateApp(std::string public_key = "", std::string version = "1.0.0") {
    http::set_endpoint(http::Service::DiktoUpdates, server.base_url());
    t.app->manage<platform::Notifier>(notifier);
    t.app->manage<platform::StoreIdentity>(store);
    t.app->manage(std::make_shared<platform::Updater>(platform::UpdaterConfig{std::move(public_key), std::move(version)},
                                                      installer));
  }
  ~UpdateApp() { http::reset_endpoints(); }
  UpdateApp(const UpdateApp&) = delete;
  UpdateApp& operator=(const UpdateApp&) = delete;

  // The channel's manifest names `version` with these notes.
  void publish(std::string_view version, std::string_view channel = "stable", std::string notes = "Faster start.",
               std::string signature = "c2ln") {
    // Serves a manifest at /app-releases/<channel>/latest.json with one linux-x86_64 platform
    // whose url points at /files/dikto on the same server. The notes go through quoted so that
    // quotes and newlines stay valid JSON.
    serve(fmt::format("/app-releases/{}/latest.json", channel),
                           fmt::format(R"({{"version":"{}","notes":{},"platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                                       version, quoted(notes), server.url("/files/dikto"), signature));
  }
  void serve(const std::string& path, std::string body) {
    server.on("GET", path, test::ScriptedReply{.body = std::move(body)});
  }
  // Copies the current config, applies the edit and saves it through the store, failing the test
  // if the save fails; the store lock is held for the whole edit.
  void change(const std::function<void(config::AppConfig&)>& edit) {
    auto store = t.state->config->lock_blocking();
    config::AppConfig next = store->config;
    edit(next);
    ASSERT_TRUE(config::save_config(*store, std::move(next), false));
  }
  // A copy taken under the lock, so later changes do not alter what a test compares.
  config::AppConfig settings() { return config::clone_app_config(t.state->config->lock_blocking()->config); }
  std::size_t settings_events() { return t.pages->events_named("settings_updated").size(); }
  std::vector<std::string> notifications() {
    std::vector<std::string> bodies;
    for (const auto& n : notifier->shown()) bodies.push_back(n.body);
    return bodies;
  }
  // Gives the store identity the store package family name, which the update code then treats as a
  // store installation.
  void on_store() { store->set_package(std::string(updates::kStorePackageFamilyName)); }

  // Blocks the test thread until the coroutine finishes on the app runtime, and returns its
  // result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return t.app->runtime().spawn_future(std::move(task)).get();
  }

  dikto::testing::LogCapture logs;
  test::FakeHttpServer server;
  state::testing::TestApp t;
  std::shared_ptr<platform::SimNotifier> notifier = std::make_shared<platform::SimNotifier>();
  std::shared_ptr<platform::SimStoreIdentity> store = std::make_shared<platform::SimStoreIdentity>();
  std::shared_ptr<platform::SimInstaller> installer = std::make_shared<platform::SimInstaller>();

 private:
  // Escapes quote and backslash and turns a newline into \n, then wraps the text in quotes.
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "\"";
  }
};

}  // namespace dikto::account::testing
