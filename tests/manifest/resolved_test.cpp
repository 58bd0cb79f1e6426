// The grants each window holds, worked out from the default sets it reaches,
// the access check over them, and the opener's URL scope judged as Python's
// fnmatch.fnmatchcase judges it.

#include "manifest/resolved.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace dikto::manifest {
namespace {

// Made once per process and shared by every test below.
const PermissionAuthority& authority() {
  static const auto made = make_permission_authority();
  return **made;
}

// The grants as the application must hold them: per plugin, its commands in
// key order and the windows of each command's grants, in order.
struct GrantRow {
  std::string_view plugin;
  std::vector<std::string_view> commands;
  // One grant is expected per listed window, in this order. Event lists each window twice, so each
  // event command expects four grants.
  std::vector<std::string_view> windows;
};

const std::vector<GrantRow>& golden_grants() {
  static const std::vector<GrantRow> rows = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "toolkit_version", "version"},
       {"main", "overlay"}},
      {"autostart", {"disable", "enable", "is_enabled"}, {"main"}},
      {"deep-link", {"get_current"}, {"main"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {"main", "main", "overlay", "overlay"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {"main", "overlay"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {"main", "overlay"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {"main"}},
      {"opener", {"open_url", "reveal_item_in_dir"}, {"main"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"main", "overlay"}},
      {"resources", {"close"}, {"main", "overlay"}},
      {"shell", {"open"}, {"main"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"main", "overlay"}},
      {"updater", {"check", "download", "download_and_install", "install"}, {"main"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"main", "overlay"}},
      {"window",
       {"available_monitors", "current_monitor",  "cursor_position",    "get_all_windows", "inner_position",
        "inner_size",         "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled",         "is_focused",       "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",     "is_resizable",       "is_visible",      "monitor_from_point",
        "outer_position",     "outer_size",       "primary_monitor",    "scale_factor",    "theme",
        "title"},
       {"main", "overlay"}},
  };
  return rows;
}

// Builds the expected grants from the table. Each key is "plugin:<plugin>|<command>" and each
// grant holds one exact window pattern. Worked counts: the rows list 115 commands. Every command
// lists main once and event's four list it twice, giving 119. The 27 commands of autostart,
// deep-link, notification, opener, shell and updater are main-only, so overlay gets the other 88
// plus event's extra 4, giving 92.
TEST(ResolvedPermissions, GrantsEqualTheGoldenTable) {
  CommandGrants expected;
  std::size_t main = 0, overlay = 0;
  for (const GrantRow& row : golden_grants()) {
    for (std::string_view command : row.commands) {
      auto& grants = expected["plugin:" + std::string(row.plugin) + "|" + std::string(command)];
      for (std::string_view window : row.windows) {
        grants.push_back({.window_patterns = {GlobPattern(std::string(window))}});
        (window == "main" ? main : overlay) += 1;
      }
    }
  }
  EXPECT_EQ(expected.size(), 115u);
  EXPECT_EQ(main, 119u);
  EXPECT_EQ(overlay, 92u);

  const ResolvedPermissions& resolved = authority().resolved();
  EXPECT_EQ(resolved.allowed_commands, expected);
  // The keys must sort as plain strings, which makes app's first command the first key and
  // window's last the last.
  EXPECT_EQ(resolved.allowed_commands.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(resolved.allowed_commands.rbegin()->first, "plugin:window|title");
  EXPECT_TRUE(resolved.denied_commands.empty());
  EXPECT_TRUE(resolved.command_scopes.empty());
  // With this flag clear, application commands are not looked up at all, which the access rows
  // below rely on.
  EXPECT_FALSE(resolved.app_commands_checked);
  for (const auto& [key, grants] : resolved.allowed_commands) {
    for (const CommandGrant& grant : grants) {
      EXPECT_FALSE(grant.scope_id || grant.context.remote_url) << key;
      EXPECT_TRUE(grant.webview_patterns.empty()) << key;
    }
  }

  // Opener's URL list is the only global scope; shell gets none.
  ASSERT_EQ(resolved.global_scopes.size(), 1u);
  const ScopeLists* opener = authority().global_scope("opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_TRUE(opener->deny.empty());
  std::vector<std::string> urls;
  for (const ScopeValue& value : opener->allow) urls.push_back(*value.text_at("url"));
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_EQ(authority().global_scope("shell"), nullptr);
}

TEST(ResolvedPermissions, CommandKeysDropTheCorePrefixOnly) {
  // Only the "core:" prefix is dropped. A bare "core" plugin keeps its name in the key.
  EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(command_key("core", "x"), "plugin:core|x");
}

struct AccessRow {
  std::string command;
  std::string window;
  std::string webview;  // empty: the window's own
  // nullopt means local content. Any value, even an empty string, counts as remote, and such calls
  // are refused in the rows below.
  std::optional<std::string> remote_url;
  bool admitted;
};

// Lets PrintToString name the failing row in the message below.
void PrintTo(const AccessRow& row, std::ostream* os) { *os << row.command << " from " << row.window; }

TEST(ResolvedPermissions, AccessChecks) {
  // Commands granted to main alone. Each is added twice below: admitted from main and refused from
  // overlay.
  const std::string_view main_only[] = {"plugin:opener|open_url", "plugin:notification|notify",
                                        "plugin:autostart|enable", "plugin:shell|open",
                                        "plugin:updater|download_and_install", "plugin:deep-link|get_current"};
  // Window labels are compared exactly and case-sensitively. The web view label does not decide
  // the outcome. Keys must match the "plugin:<name>|<command>" form exactly: no manifest prefix,
  // no hyphenated command and no trailing space. Because application commands are not looked up,
  // get_settings passes even from an unknown window with remote content.
  std::vector<AccessRow> rows = {
      {"plugin:window|title", "overlay", "", std::nullopt, true},
      {"plugin:app|version", "overlay", "", std::nullopt, true},
      {"plugin:app|toolkit_version", "main", "", std::nullopt, true},
      {"plugin:event|listen", "main", "", std::nullopt, true},
      {"plugin:event|listen", "overlay", "", std::nullopt, true},
      {"plugin:webview|get_all_webviews", "main", "", std::nullopt, true},
      // Outside the default sets.
      {"plugin:window|set_title", "main", "", std::nullopt, false},
      {"plugin:window|close", "main", "", std::nullopt, false},
      {"plugin:window|start_dragging", "overlay", "", std::nullopt, false},
      {"plugin:webview|create_webview", "main", "", std::nullopt, false},
      {"plugin:shell|execute", "main", "", std::nullopt, false},
      {"plugin:opener|open_path", "main", "", std::nullopt, false},
      {"plugin:app|set_app_theme", "main", "", std::nullopt, false},
      // A third window, whatever its web view is called.
      {"plugin:window|title", "settings", "", std::nullopt, false},
      {"plugin:window|title", "settings", "main", std::nullopt, false},
      {"plugin:window|title", "Main", "", std::nullopt, false},
      // Another web view inside "main" is admitted through the window.
      {"plugin:window|title", "main", "popup", std::nullopt, true},
      // Remote content, even inside "main".
      {"plugin:window|title", "main", "", "https://example.com/", false},
      {"plugin:app|version", "main", "", "", false},
      // Keys as the manifests spell them, or with hyphens.
      {"plugin:core:window|title", "main", "", std::nullopt, false},
      {"plugin:window|get-all-windows", "main", "", std::nullopt, false},
      {"plugin:window|title ", "main", "", std::nullopt, false},
      {"plugin:window", "main", "", std::nullopt, false},
      {"plugin:", "main", "", std::nullopt, false},
      // Application commands are not looked up.
      {"get_settings", "settings", "", "https://example.com/", true},
      {"quit_app", "overlay", "", std::nullopt, true},
  };
  for (std::string_view key : main_only) {
    rows.push_back({std::string(key), "main", "", std::nullopt, true});
    rows.push_back({std::string(key), "overlay", "", std::nullopt, false});
  }
  for (const AccessRow& row : rows) {
    platform::InvokeMessage call{.command = row.command, .window_label = row.window};
    call.webview_label = row.webview;
    call.origin.remote_url = row.remote_url;
    EXPECT_EQ(authority().admits(call), row.admitted) << ::testing::PrintToString(row);
  }
}

// Uses hand-built permissions to check glob window patterns, denials, remote contexts and
// looked-up application commands, none of which the real grants contain.
TEST(ResolvedPermissions, DenialsAndCheckedApplicationCommands) {
  ResolvedPermissions permissions;
  permissions.allowed_commands["plugin:x|y"].push_back({.window_patterns = {GlobPattern("win-*")}});
  permissions.allowed_commands["plugin:x|r"].push_back(
      {.window_patterns = {GlobPattern("main")}, .context = {GlobPattern("https://*.example.com/*")}});
  permissions.allowed_commands["get_settings"].push_back({.window_patterns = {GlobPattern("main")}});
  platform::InvokeMessage call{.command = "plugin:x|y", .window_label = "win-2"};
  // win-2 matches "win-*"; main matches no grant pattern for this key and is refused.
  EXPECT_TRUE(admits(permissions, call));
  call.window_label = "main";
  EXPECT_FALSE(admits(permissions, call));
  call.window_label = "win-2";
  permissions.denied_commands["plugin:x|y"].push_back({.window_patterns = {GlobPattern("other")}});
  // The denial's window pattern "other" does not match win-2, yet the call is refused: any denial
  // listed for the key refuses it here.
  EXPECT_FALSE(admits(permissions, call));

  platform::InvokeMessage remote{.command = "plugin:x|r"};
  EXPECT_FALSE(admits(permissions, remote));
  remote.origin.remote_url = "https://docs.example.com/a";
  EXPECT_TRUE(admits(permissions, remote));
  remote.origin.remote_url = "https://example.org/";
  EXPECT_FALSE(admits(permissions, remote));

  // Once the flag is set, application commands need a grant like plugin commands. get_settings
  // passes under its "main" grant, is refused from overlay, and quit_app has no grant at all.
  permissions.app_commands_checked = true;
  EXPECT_TRUE(admits(permissions, {.command = "get_settings"}));
  EXPECT_FALSE(admits(permissions, {.command = "get_settings", .window_label = "overlay"}));
  EXPECT_FALSE(admits(permissions, {.command = "quit_app"}));
}

// Every URL of a generated table, judged by check_open_url and by Python's
// fnmatch.fnmatchcase over the opener's allow patterns.
TEST(OpenerScope, UrlsAreJudgedAsFnmatchcaseJudgesThem) {
  // The schemes are the four allowed prefixes plus case variants, near misses and an empty scheme.
  // The rests add glob metacharacters, shell metacharacters, a newline and non-ASCII bytes.
  // Together they make 16 x 11 = 176 URLs.
  const std::vector<std::string> schemes = {"mailto:", "tel:", "http://", "https://", "HTTPS://", "Http://",
                                            "file://", "ftp://", "javascript:", "http:", "https:/", "mailto",
                                            "",        " https://", "xhttps://", "tel"};
  const std::vector<std::string> rests = {"",
                                          "example.com",
                                          "example.com/a b?q='x';rm -rf $(x)&y=`z`",
                                          "ann@example.org",
                                          "+1-555-0100",
                                          "*",
                                          "[a-z]?\\",
                                          "\xc3\xa9t\xc3\xa9/\xe2\x82\xac",
                                          "a\nb",
                                          "//host/../../etc/passwd",
                                          ".hidden/.x"};
  std::vector<std::string> urls;
  for (const auto& scheme : schemes) {
    for (const auto& rest : rests) urls.push_back(scheme + rest);
  }
  const ScopeLists& scope = *authority().global_scope("opener");
  nlohmann::json patterns = nlohmann::json::array();
  for (const ScopeValue& value : scope.allow) patterns.push_back(*value.text_at("url"));

  testing::TempDir dir("dikto-fnmatch");
  const auto input = dir.path() / "urls.json";
  // The URLs reach Python through a JSON file rather than the command line, so their quotes,
  // backticks and newlines never pass through the shell.
  std::ofstream(input) << nlohmann::json{{"patterns", patterns}, {"urls", urls}}.dump();
  // The script may contain no double quotes, since the shell command wraps it in them. It prints
  // one '1' or '0' per URL in order, then a newline.
  const std::string script =
      "import fnmatch, json, sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "print(''.join('1' if any(fnmatch.fnmatchcase(u, p) for p in d['patterns']) else '0' for u in d['urls']))\n";
  const std::string command = "python3 -c \"" + script + "\" '" + input.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string verdicts;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) verdicts += buffer;
  ASSERT_EQ(::pclose(pipe), 0) << "python3 failed";
  // Only print's final newline is stripped. Verdicts are single characters, so a URL containing a
  // newline cannot split the output.
  if (!verdicts.empty() && verdicts.back() == '\n') verdicts.pop_back();
  ASSERT_EQ(verdicts.size(), urls.size());

  std::size_t allowed = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const bool ours = check_open_url(scope, urls[i], std::nullopt).has_value();
    EXPECT_EQ(ours, verdicts[i] == '1') << urls[i];
    allowed += ours;
  }
  // Bounds worked out for these lists: each of the four allowed schemes matches "scheme*" with all
  // 11 rests, giving at least 44. The check also requires fewer than 176 / 2 = 88 allowed.
  EXPECT_GT(allowed, 4 * rests.size() - 1);
  EXPECT_LT(allowed, urls.size() / 2);
}

TEST(OpenerScope, RefusalsNameTheUrlAndTheProgram) {
  const ScopeLists& scope = *authority().global_scope("opener");
  EXPECT_EQ(check_open_url(scope, "file:///etc/passwd", std::nullopt),
            Status(fail("Not allowed to open url file:///etc/passwd")));
  EXPECT_EQ(check_open_url(scope, "ftp://example.com/a", std::nullopt),
            Status(fail("Not allowed to open url ftp://example.com/a")));
  EXPECT_EQ(check_open_url(scope, "HTTPS://example.com", std::nullopt),
            Status(fail("Not allowed to open url HTTPS://example.com")));
  EXPECT_EQ(check_open_url(scope, "https://example.com", std::string("firefox")),
            Status(fail("Not allowed to open url https://example.com with firefox")));
  EXPECT_EQ(check_open_url(scope, "mailto:ann@example.org", std::nullopt), Status(ok()));

  ScopeLists denying = scope;
  // A matching deny pattern refuses a URL that an allow pattern also matches; URLs outside the
  // deny pattern are still allowed.
  denying.deny.push_back({ScopeValue::Map{{"url", ScopeValue{std::string("https://evil.example/*")}}}});
  EXPECT_EQ(check_open_url(denying, "https://evil.example/x", std::nullopt),
            Status(fail("Not allowed to open url https://evil.example/x")));
  EXPECT_EQ(check_open_url(denying, "https://good.example/x", std::nullopt), Status(ok()));
}

}  // namespace
}  // namespace dikto::manifest
