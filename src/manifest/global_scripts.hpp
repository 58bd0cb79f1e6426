#pragma once
// The scripts every page of the application receives before its own: first
// the framework's, which defines the global object __DIKTO__ (namespaces app,
// core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow,
// window), then one per plugin in the order of the plugins' names, each
// adding its namespace (autostart, deepLink, notification, opener, shell,
// updater) when the global object exists, and nothing otherwise.
//
// A page calls commands through the web view's message port, which the host
// puts at globalThis.__DIKTO_IPC__ ({label, postMessage(text)}): each call is
// the JSON text {"id", "cmd", "args"}, and the host answers it with
// __DIKTO__.core.answer(id, ok, value).

#include <span>
#include <string_view>

namespace dikto::manifest {

std::span<const std::string_view> global_scripts();

}  // namespace dikto::manifest
