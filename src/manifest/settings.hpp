#pragma once
// The build, bundle, security and plugin settings of the application's
// context. Only the plugin settings act at run time: the deep-link plugin
// learns the application's URL scheme from them, the update plugin where
// updates are announced, the key that signs them and how the installer runs.

#include <string_view>

#include "platform/app_context.hpp"

namespace dikto::manifest {

// The update manifest of the stable channel, which the update plugin's entry
// names. The application's own update check asks for its channel's manifest
// on the same host instead.
inline constexpr std::string_view kStableManifestPath = "/app-releases/stable/latest.json";

// No content security policy, neither built nor in development.
platform::SecuritySettings security_settings();
// The development server (http://localhost:5173/) parsed as a URL, and the
// front-end folder "../dist".
Result<platform::BuildSettings> build_settings();
// The installer's seven icon files.
platform::BundleSettings bundle_settings();

// "deep-link": {"desktop": {"schemes": ["dikto"]}}, and "updater":
// {"endpoints": [update host + the stable manifest path], "pubkey": key,
// "windows": {"installMode": "passive"}}; members in key order.
platform::PluginSettings plugin_settings(std::string_view update_host, std::string_view public_key);

// The minisign public key that signs updates: the base64 of its .pub file
// (152 characters), the build setting DIKTO_UPDATER_PUBKEY. Empty when the
// program was built without one: the updater then refuses every download.
std::string_view updater_public_key();

}  // namespace dikto::manifest
