// The global scripts run under Node as a page runs them: the framework's
// first, then the plugins', over a fake message port.

#include "manifest/global_scripts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/audio_tools.hpp"
#include "support/temp_dir.hpp"

namespace dikto::manifest {
namespace {

// Node script run with the scripts' JSON path as its argument. It replaces the message port with a
// fake that parses and queues each posted message. It runs each script at global scope through
// indirect eval, so top-level declarations land on the global object as they would in a page. It
// checks the script order and that re-running the framework's script leaves the existing object in
// place. It then answers each queued call by id and checks that the call's promise settles with
// that answer. It prints "page ok" only after the last check; any failure exits with status 1.
constexpr std::string_view kPageDriver = R"js(
const assert = require("assert");
const fs = require("fs");
const scripts = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const sent = [];
globalThis.__DIKTO_IPC__ = { label: "overlay", postMessage: (text) => sent.push(JSON.parse(text)) };
const run = (text) => (0, eval)(text);

// A plugin's script before the framework's adds nothing.
run(scripts[1]);
assert.strictEqual(globalThis.__DIKTO__, undefined);
scripts.forEach(run);
const g = globalThis.__DIKTO__;
assert.deepStrictEqual(Object.keys(g), ["app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray",
  "webview", "webviewWindow", "window", "autostart", "deepLink", "notification", "opener", "shell", "updater"]);
// The framework's script a second time keeps the object the page has.
run(scripts[0]);
assert.strictEqual(globalThis.__DIKTO__, g);

(async () => {
  const calls = [
    [() => g.autostart.enable(), "plugin:autostart|enable", {}],
    [() => g.opener.openUrl("https://dikto.io/a?b=1"), "plugin:opener|open_url", { url: "https://dikto.io/a?b=1" }],
    [() => g.window.title(), "plugin:window|title", {}],
    [() => g.app.toolkitVersion(), "plugin:app|toolkit_version", {}],
    [() => g.notification.sendNotification("Hi"), "plugin:notification|notify", { options: { title: "Hi" } }],
    [() => g.updater.downloadAndInstall(3), "plugin:updater|download_and_install", { rid: 3 }],
    [() => g.deepLink.getCurrent(), "plugin:deep-link|get_current", {}],
    [() => g.core.close(4), "plugin:resources|close", { rid: 4 }],
  ];
  for (const [call, cmd, args] of calls) {
    const answer = call();
    const message = sent.shift();
    assert.deepStrictEqual({ cmd: message.cmd, args: message.args }, { cmd, args });
    g.core.answer(message.id, true, cmd);
    assert.strictEqual(await answer, cmd);
  }
  // A refused call rejects with the host's error, once.
  const refused = g.shell.open("/etc/passwd");
  const message = sent.shift();
  assert.strictEqual(g.core.answer(message.id, false, "Command plugin:shell|open not allowed by ACL"), true);
  assert.strictEqual(g.core.answer(message.id, true, null), false);
  await assert.rejects(refused, (e) => e === "Command plugin:shell|open not allowed by ACL");
  assert.strictEqual(g.window.getCurrentWindow().label, "overlay");
  assert.strictEqual(new g.dpi.LogicalSize(408, 208).toPhysical(1.5).width, 612);
  console.log("page ok");
})().catch((e) => { console.error(e); process.exit(1); });
)js";

TEST(ManifestGlobalScripts, RunInOrderAndCallTheirPluginsCommands) {
  // The count is checked before looking for node, so it still fails on machines where the rest of
  // the test is skipped.
  ASSERT_EQ(global_scripts().size(), 7u);
  if (!test_audio::have_program("node")) GTEST_SKIP() << "node is not installed";
  dikto::testing::TempDir dir("global-scripts");
  // The array keeps the order global_scripts() yields, because the driver relies on index 0 being
  // the framework's script and index 1 a plugin's.
  std::ofstream(dir.path() / "scripts.json") << nlohmann::json(std::vector<std::string>(
      global_scripts().begin(), global_scripts().end()));
  std::ofstream(dir.path() / "page.js") << kPageDriver;
  const std::string log = (dir.path() / "out.log").string();
  // Node's output goes to the log file so that it can be attached to the failure messages below.
  const int status =
      test_audio::run_to_log({"node", (dir.path() / "page.js").string(), (dir.path() / "scripts.json").string()}, log);
  std::ifstream in(log);
  const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Both checks are needed. Node also exits with 0 when a promise is never settled and nothing
  // else is pending, so a call whose answer never arrives shows up only as a missing "page ok".
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("page ok"), std::string::npos) << output;
}

}  // namespace
}  // namespace dikto::manifest
