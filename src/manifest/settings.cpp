/*
 * Supplies the settings the application context asks for: an empty security policy, the
 * development server and front-end folder, the icon list, and each plugin's configuration as JSON
 * text keyed by plugin.
 */
#include "manifest/settings.hpp"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

namespace dikto::manifest {

platform::SecuritySettings security_settings() { return {}; }

Result<platform::BuildSettings> build_settings() {
  constexpr std::string_view kDevServer = "http://localhost:5173/";
  // A failed parse of the constant comes back as an error instead of an exception.
  const auto url = boost::urls::parse_absolute_uri(kDevServer);
  if (!url) {
    return fail("a built-in value failed to parse: the development server URL " + std::string(kDevServer) + ": " +
                url.error().message());
  }
  return platform::BuildSettings{std::string(url->buffer()), "../dist"};
}

platform::BundleSettings bundle_settings() {
  return {{"icons/32x32.png", "icons/64x64.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
           "icons/icon.icns", "icons/icon.ico"}};
}

platform::PluginSettings plugin_settings(std::string_view update_host, std::string_view public_key) {
  platform::PluginSettings plugins;
  // With no indent, dump() writes compact JSON, and nlohmann's default object type keeps keys
  // sorted.
  const nlohmann::json deep_link = {{"desktop", {{"schemes", nlohmann::json::array({"dikto"})}}}};
  plugins.insert_or_assign("deep-link", deep_link.dump());
  const nlohmann::json updater = {
      {"endpoints", nlohmann::json::array({std::string(update_host) + std::string(kStableManifestPath)})},
      {"pubkey", public_key},
      {"windows", {{"installMode", "passive"}}}};
  plugins.insert_or_assign("updater", updater.dump());
  return plugins;
}

// The value is fixed when the program is built.
std::string_view updater_public_key() { return DIKTO_UPDATER_PUBKEY; }

}  // namespace dikto::manifest
