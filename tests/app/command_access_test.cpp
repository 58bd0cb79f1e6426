// The command bridge the application installs: every plugin call checked
// against the windows' grants before it is dispatched, the application's own
// commands passing, and the opener's open_url within its URL scope.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/xdg_desktop.hpp"
#include "platform/sim/sim_calls.hpp"
#include "sim_app.hpp"
#include "support/temp_dir.hpp"

namespace dikto::app::testing {
namespace {

namespace fs = std::filesystem;

// One call sent through the bridge and the answer it must get back; when remote_url is set the
// message is marked as coming from remote content rather than from the application's own pages.
struct CallRow {
  std::string command;
  std::string payload = "{}";
  std::string window = "main";
  std::string webview;  // empty: the window's own
  std::optional<std::string> remote_url;
  platform::InvokeResponse answer;
};

// Lets gtest print a row in failure messages, through PrintToString in the loop below, as command,
// payload, window/webview and any remote origin.
void PrintTo(const CallRow& row, std::ostream* os) {
  *os << row.command << " " << row.payload << " from " << row.window << "/" << row.webview
      << (row.remote_url ? " remote " + *row.remote_url : "");
}

// The error the bridge gives when no grant of the calling window covers the command; the text is
// compared exactly.
platform::InvokeResponse refused(std::string_view command) {
  return platform::InvokeResponse::error("Command " + std::string(command) + " not allowed by ACL");
}

// The error for a command that passes the check, or needs none, but has no handler in this
// application.
platform::InvokeResponse not_found(std::string_view command) {
  return platform::InvokeResponse::error("Command " + std::string(command) + " not found");
}

// Builds the message from a row; the payload is parsed with value(), so a row with malformed JSON
// ends the test rather than reaching the bridge.
std::optional<platform::InvokeResponse> call(platform::WindowHost& app, const CallRow& row) {
  platform::InvokeMessage message{.command = row.command,
                                  .payload = platform::InvokePayload::parse(row.payload).value(),
                                  .window_label = row.window};
  message.webview_label = row.webview;
  message.origin.remote_url = row.remote_url;
  // Sends through the CommandBridge held in the host's state, the same bridge the built
  // application installs.
  auto pending = platform::sim::call(*app.state<platform::CommandBridge>(), std::move(message));
  // The host's queued work is run before waiting, so the dispatch the bridge queued has run by the
  // time the answer is read.
  app.run_pending();
  return pending->wait();
}

TEST(CommandAccess, PluginCallsAreCheckedBeforeDispatch) {
  SimApp sim;
  platform::WindowHost& app = sim.build();
  const std::string url = R"({"url":"https://example.com/?q=1"})";
  // The first row spells its refusal as a raw JSON failure body rather than through refused();
  // every other row builds its expected answer with the helpers above.
  const std::vector<CallRow> rows = {
      {"plugin:shell|execute", R"({"program":"sh","args":["-c","id"]})", "main", "", std::nullopt,
       platform::InvokeResponse::failure(R"("Command plugin:shell|execute not allowed by ACL")")},
      {"plugin:window|set_title", "{}", "main", "", std::nullopt, refused("plugin:window|set_title")},
      {"plugin:opener|open_path", R"({"path":"/etc"})", "main", "", std::nullopt, refused("plugin:opener|open_path")},
      // Granted to "main" only.
      {"plugin:opener|open_url", url, "overlay", "", std::nullopt, refused("plugin:opener|open_url")},
      {"plugin:shell|open", R"({"path":"/etc"})", "overlay", "", std::nullopt, refused("plugin:shell|open")},
      // A third window, whatever its web view is called; remote content.
      {"plugin:window|title", "{}", "settings", "main", std::nullopt, refused("plugin:window|title")},
      {"plugin:opener|open_url", url, "settings", "", std::nullopt, refused("plugin:opener|open_url")},
      {"plugin:opener|open_url", url, "main", "", "https://example.com/", refused("plugin:opener|open_url")},
      // Keys as the manifests spell them, or with hyphens.
      {"plugin:core:window|title", "{}", "main", "", std::nullopt, refused("plugin:core:window|title")},
      {"plugin:window|get-all-windows", "{}", "main", "", std::nullopt, refused("plugin:window|get-all-windows")},
      {"plugin:opener|open-url", url, "main", "", std::nullopt, refused("plugin:opener|open-url")},
      // Granted, but answered by no handler of this application.
      {"plugin:shell|open", R"({"path":"/etc"})", "main", "", std::nullopt, not_found("plugin:shell|open")},
      {"plugin:window|title", "{}", "overlay", "", std::nullopt, not_found("plugin:window|title")},
      {"plugin:window|title", "{}", "main", "popup", std::nullopt, not_found("plugin:window|title")},
      // The application's own commands are not looked up.
      {"get_platform", "{}", "overlay", "", std::nullopt, platform::InvokeResponse::success(R"("linux")")},
      {"get_platform", "{}", "settings", "", "https://example.com/", platform::InvokeResponse::success(R"("linux")")},
      {"no_such_command", "{}", "main", "", std::nullopt, not_found("no_such_command")},
  };
  // Each row is checked on its own, so one wrong answer does not hide the rest.
  for (const CallRow& row : rows) EXPECT_EQ(call(app, row), row.answer) << ::testing::PrintToString(row);
  // None of the rows reached the opener, not even the open_url calls that were refused.
  EXPECT_TRUE(sim.opener->opened().empty());

  // quit_app from the overlay is answered with null, yet the host records no exit request.
  EXPECT_EQ(call(app, {.command = "quit_app", .window = "overlay", .answer = {}}),
            platform::InvokeResponse::success("null"));
  EXPECT_EQ(app.exit_requested(), 0);
}

TEST(CommandAccess, TheOpenerOpensMailTelephoneAndWebLinksOnly) {
  SimApp sim;
  platform::WindowHost& app = sim.build();
  // Sends from "main" with its own web view and no remote origin, so only the URL scope decides
  // the answer.
  const auto open_url = [&](std::string payload) {
    return call(app, {.command = "plugin:opener|open_url", .payload = std::move(payload), .answer = {}});
  };
  const auto opened = platform::InvokeResponse::success("null");
  EXPECT_EQ(open_url(R"({"url":"https://example.com/a?b=c"})"), opened);
  // A null "with" is taken as no program named, so the URL opens.
  EXPECT_EQ(open_url(R"({"url":"mailto:ann@example.org","with":null})"), opened);
  EXPECT_EQ(open_url(R"({"url":"tel:+15550100"})"), opened);
  EXPECT_EQ(open_url(R"({"url":"file:///etc/passwd"})"),
            platform::InvokeResponse::error("Not allowed to open url file:///etc/passwd"));
  EXPECT_EQ(open_url(R"({"url":"ftp://example.com/f"})"),
            platform::InvokeResponse::error("Not allowed to open url ftp://example.com/f"));
  // Upper-case scheme and host are refused: the scope match is case sensitive.
  EXPECT_EQ(open_url(R"({"url":"HTTPS://EXAMPLE.COM"})"),
            platform::InvokeResponse::error("Not allowed to open url HTTPS://EXAMPLE.COM"));
  // Naming a program is refused even for a URL the scope allows, and the error names that program.
  EXPECT_EQ(open_url(R"({"url":"https://example.com","with":"firefox"})"),
            platform::InvokeResponse::error("Not allowed to open url https://example.com with firefox"));
  // Without "url" the arguments fail to parse before any scope check.
  EXPECT_EQ(open_url(R"({"with":"firefox"})"),
            platform::InvokeResponse::error(
                "invalid args `url` for command `open_url`: command open_url missing required key url"));
  // Only the three allowed URLs reached the opener, in the order they were sent.
  EXPECT_EQ(sim.opener->opened(),
            (std::vector<std::string>{"https://example.com/a?b=c", "mailto:ann@example.org", "tel:+15550100"}));
}

// PATH set to one folder for the life of the value.
class PathOnly {
 public:
  // Keeps the old PATH only if one was set.
  explicit PathOnly(const fs::path& folder) {
    if (const char* old = ::getenv("PATH")) saved_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  // Puts back the saved PATH, or removes PATH when none was set before.
  ~PathOnly() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(CommandAccess, AnAllowedUrlReachesXdgOpenAsOneArgument) {
  dikto::testing::TempDir bin("dikto-xdg-open");
  const fs::path got = bin.path() / "got";
  std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >'" << got.string()
                                          << ".part'\n/bin/mv '" << got.string() << ".part' '" << got.string()
                                          << "'\n";
  // owner_all includes the execute bit the script needs to run.
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);

  SimApp sim;
  // The real opener, which starts xdg-open, replaces the simulated one.
  sim.services.opener = std::make_shared<platform::linux_backend::XdgOpener>();
  platform::WindowHost& app = sim.build();
  // The URL carries a quote, semicolons, $(...) and backticks; a shell reading it would change the
  // argument count or the text, or create "pwned".
  const std::string url = "https://example.com/it's;here?q=$(touch pwned)&r=`id`";
  // PATH holds only the temporary folder until the end of the test, so xdg-open resolves to the
  // script.
  PathOnly path(bin.path());
  EXPECT_EQ(call(app, {.command = "plugin:opener|open_url",
                       .payload = nlohmann::json{{"url", url}}.dump(),
                       .answer = {}}),
            platform::InvokeResponse::success("null"));
  // The call can be answered before the script has written its file, so the file is polled for.
  ASSERT_TRUE(eventually([&] { return fs::exists(got); }));
  std::ifstream in(got);
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "1" first: the whole URL arrived as exactly one argument, byte for byte.
  EXPECT_EQ(args, "1\n" + url + "\n");
  // Nothing created "pwned" in the current directory.
  EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace dikto::app::testing
