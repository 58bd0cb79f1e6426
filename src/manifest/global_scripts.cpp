/*
 * Holds the scripts each page receives, as constant text in a fixed order. The core script returns
 * at once if __DIKTO__ already exists; otherwise it builds invoke, which posts each command as
 * JSON with a rising id and keeps its resolve and reject in a map until answer settles that id, or
 * hands the call to the handler set by mocks.mockIPC. bind turns each snake_case command into a
 * camelCase function calling "plugin:<plugin>|<command>" and freezes the result. __DIKTO__ is
 * defined non-enumerable and is not frozen, which lets each plugin script that follows add its own
 * namespace to it.
 */
#include "manifest/global_scripts.hpp"

#include <array>

namespace dikto::manifest {
namespace {

// The framework's own: the global object, the command call and the core
// plugins' commands.
constexpr std::string_view kCoreScript = R"js((function () {
  "use strict";
  if (globalThis.__DIKTO__) return;
  var ipc = function () { return globalThis.__DIKTO_IPC__; };
  var pending = new Map();
  var nextId = 1;
  var mock = null;
  function invoke(cmd, args) {
    if (mock) return Promise.resolve().then(function () { return mock(cmd, args || {}); });
    var port = ipc();
    if (!port) return Promise.reject(new Error("No message port for " + cmd));
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      port.postMessage(JSON.stringify({ id: id, cmd: cmd, args: args || {} }));
    });
  }
  function answer(id, ok, value) {
    var call = pending.get(id);
    if (!call) return false;
    pending.delete(id);
    (ok ? call.resolve : call.reject)(value);
    return true;
  }
  function camel(name) {
    return name.replace(/_([a-z])/g, function (_, c) { return c.toUpperCase(); });
  }
  // One function per command of a plugin, named in camelCase.
  function bind(plugin, commands, into) {
    var ns = into || {};
    commands.forEach(function (name) {
      ns[camel(name)] = function (args) { return invoke("plugin:" + plugin + "|" + name, args); };
    });
    return Object.freeze(ns);
  }
  function label() { var port = ipc(); return port && port.label ? port.label : "main"; }
  function LogicalSize(width, height) { this.type = "Logical"; this.width = width; this.height = height; }
  LogicalSize.prototype.toPhysical = function (scale) {
    return new PhysicalSize(Math.round(this.width * scale), Math.round(this.height * scale));
  };
  function PhysicalSize(width, height) { this.type = "Physical"; this.width = width; this.height = height; }
  PhysicalSize.prototype.toLogical = function (scale) {
    return new LogicalSize(this.width / scale, this.height / scale);
  };
  function LogicalPosition(x, y) { this.type = "Logical"; this.x = x; this.y = y; }
  function PhysicalPosition(x, y) { this.type = "Physical"; this.x = x; this.y = y; }
  var listeners = new Map();
  var event = {
    listen: function (name, handler) {
      return invoke("plugin:event|listen", { event: name, target: { kind: "Any" } }).then(function (id) {
        listeners.set(id, handler);
        return function () { listeners.delete(id); return invoke("plugin:event|unlisten", { event: name, eventId: id }); };
      });
    },
    emit: function (name, payload) { return invoke("plugin:event|emit", { event: name, payload: payload }); },
    emitTo: function (target, name, payload) {
      return invoke("plugin:event|emit_to", { target: target, event: name, payload: payload });
    },
    deliver: function (id, payload) { var h = listeners.get(id); if (h) h(payload); return !!h; }
  };
  var global = {};
  var namespaces = {
    app: bind("app", ["bundle_type", "identifier", "name", "register_listener", "remove_listener",
                      "toolkit_version", "version"]),
    core: Object.freeze({ invoke: invoke, answer: answer, bind: bind, close: function (rid) {
      return invoke("plugin:resources|close", { rid: rid });
    } }),
    dpi: Object.freeze({ LogicalSize: LogicalSize, PhysicalSize: PhysicalSize, LogicalPosition: LogicalPosition,
                         PhysicalPosition: PhysicalPosition }),
    event: Object.freeze(event),
    image: bind("image", ["from_bytes", "from_path", "new", "rgba", "size"]),
    menu: bind("menu", ["append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                        "set_checked", "set_enabled", "set_icon", "set_text", "text"]),
    mocks: Object.freeze({
      mockIPC: function (handler) { mock = handler; },
      clearMocks: function () { mock = null; }
    }),
    path: bind("path", ["basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                        "resolve_directory"]),
    tray: bind("tray", ["get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                        "set_visible"]),
    webview: bind("webview", ["get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"],
                  { getCurrentWebview: function () { return { label: label() }; } }),
    webviewWindow: Object.freeze({ getCurrentWebviewWindow: function () { return { label: label() }; } }),
    window: bind("window", ["available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                            "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                            "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                            "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                            "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                            "scale_factor", "theme", "title"],
                 { getCurrentWindow: function () { return { label: label() }; } })
  };
  Object.keys(namespaces).forEach(function (name) {
    Object.defineProperty(global, name, { value: namespaces[name], enumerable: true });
  });
  Object.defineProperty(globalThis, "__DIKTO__", { value: global, enumerable: false });
})();
)js";

// Adds autostart with disable, enable and isEnabled, each invoking "plugin:autostart|<command>",
// in a namespace that bind freezes. Like every plugin script here, it does nothing when __DIKTO__
// is absent, which is why the core script has to run first. The property is defined with
// defineProperty defaults apart from enumerable, so it cannot be reassigned afterwards.
constexpr std::string_view kAutostartScript = R"js((function () {
  var g = globalThis.__DIKTO__;
  if (!g) return;
  Object.defineProperty(g, "autostart", {
    value: g.core.bind("autostart", ["disable", "enable", "is_enabled"]), enumerable: true
  });
})();
)js";

// getCurrent passes no args, and invoke then sends {} in their place. onOpenUrl registers through
// event.listen, so it resolves to that call's unlisten function, which both drops the local
// handler and asks the host to stop. The handler receives the delivered value's payload when the
// value has one, and the value itself otherwise, so it works whether the host delivers a bare list
// of links or an event object around it.
constexpr std::string_view kDeepLinkScript = R"js((function () {
  var g = globalThis.__DIKTO__;
  if (!g) return;
  var ns = {
    // The links this start was opened with; none when it was started plainly.
    getCurrent: function () { return g.core.invoke("plugin:deep-link|get_current"); },
    // Calls the handler with the list of links of every later link event.
    onOpenUrl: function (handler) {
      return g.event.listen("deep-link://new-url", function (event) {
        handler(event && event.payload !== undefined ? event.payload : event);
      });
    }
  };
  Object.defineProperty(g, "deepLink", { value: Object.freeze(ns), enumerable: true });
})();
)js";

// bind adds each command's camelCase function to the object given as its third argument and then
// freezes it, so the namespace carries the bound commands and the hand-written helpers together.
// sendNotification has no command of that name, so it stays as written: a string becomes a title,
// so sendNotification("Done") sends {options: {title: "Done"}} to "plugin:notification|notify",
// while an options object is sent as given.
constexpr std::string_view kNotificationScript = R"js((function () {
  var g = globalThis.__DIKTO__;
  if (!g) return;
  var ns = g.core.bind("notification", ["batch", "cancel", "check_permissions", "create_channel",
                                        "delete_channel", "get_active", "get_pending", "is_permission_granted",
                                        "list_channels", "notify", "permission_state", "register_action_types",
                                        "register_listener", "remove_active", "request_permission", "show"],
                       {
    // A title and body, or the options of one notification.
    sendNotification: function (options) {
      var o = typeof options === "string" ? { title: options } : options;
      return g.core.invoke("plugin:notification|notify", { options: o });
    },
    isPermissionGranted: function () {
      return g.core.invoke("plugin:notification|is_permission_granted");
    },
    requestPermission: function () {
      return g.core.invoke("plugin:notification|request_permission");
    }
  });
  Object.defineProperty(g, "notification", { value: ns, enumerable: true });
})();
)js";

// openWith travels under the key "with"; when it is left undefined, JSON.stringify drops that key
// from the posted message, so the host receives only url. revealItemInDir sends the path as
// {path}.
constexpr std::string_view kOpenerScript = R"js((function () {
  var g = globalThis.__DIKTO__;
  if (!g) return;
  var ns = {
    openUrl: function (url, openWith) {
      return g.core.invoke("plugin:opener|open_url", { url: url, with: openWith });
    },
    revealItemInDir: function (path) { return g.core.invoke("plugin:opener|reveal_item_in_dir", { path: path }); }
  };
  Object.defineProperty(g, "opener", { value: Object.freeze(ns), enumerable: true });
})();
)js";

// As with opener, an unset openWith is left out of the JSON posted on the message port, so the
// host sees only the path.
constexpr std::string_view kShellScript = R"js((function () {
  var g = globalThis.__DIKTO__;
  if (!g) return;
  var ns = {
    // Opens a path or URL with the program the system associates with it.
    open: function (path, openWith) { return g.core.invoke("plugin:shell|open", { path: path, with: openWith }); }
  };
  Object.defineProperty(g, "shell", { value: Object.freeze(ns), enumerable: true });
})();
)js";

// download, install and downloadAndInstall take a resource id and send it as {rid}; check sends
// its options unchanged, or {} when none are given. Every call returns the promise from invoke,
// which settles when the host answers its id.
constexpr std::string_view kUpdaterScript = R"js((function () {
  var g = globalThis.__DIKTO__;
  if (!g) return;
  var ns = {
    // The newer release announced for this build, or null.
    check: function (options) { return g.core.invoke("plugin:updater|check", options || {}); },
    download: function (rid) { return g.core.invoke("plugin:updater|download", { rid: rid }); },
    install: function (rid) { return g.core.invoke("plugin:updater|install", { rid: rid }); },
    downloadAndInstall: function (rid) {
      return g.core.invoke("plugin:updater|download_and_install", { rid: rid });
    }
  };
  Object.defineProperty(g, "updater", { value: Object.freeze(ns), enumerable: true });
})();
)js";

// The core script must come first, since each of the six plugin scripts after it returns early
// without __DIKTO__; the plugin scripts follow in order of name. The size 7 has to match the list:
// more initialisers fail to compile, fewer would leave empty scripts at the end.
constexpr std::array<std::string_view, 7> kScripts = {kCoreScript,   kAutostartScript, kDeepLinkScript,
                                                      kNotificationScript, kOpenerScript, kShellScript,
                                                      kUpdaterScript};

}  // namespace

// The span views a namespace-scope constant array, so it stays valid for the whole run of the
// program.
std::span<const std::string_view> global_scripts() { return kScripts; }

}  // namespace dikto::manifest
