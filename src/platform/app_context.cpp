/*
 * Reads plugin settings stored as JSON text and looks up embedded front-end files. plugin_entry
 * parses one plugin's text and requires an object, and texts_of reads an optional list of strings
 * from such an object. deep_link_schemes and updater_settings build on both and pass each error up
 * unchanged. AssetSet::find binary-searches the sorted file list after adding a leading slash, and
 * minimal_context builds a context of hidden windows only.
 */
#include "platform/app_context.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace dikto::platform {
namespace {

// The plugin's entry parsed; none when the context has none.
Result<std::optional<nlohmann::json>> plugin_entry(const PluginSettings& plugins, std::string_view name) {
  const auto it = plugins.find(name);
  if (it == plugins.end()) return std::nullopt;
  // Parsing without exceptions yields a discarded value on bad text, so malformed JSON and a
  // non-object give the same error.
  auto value = nlohmann::json::parse(it->second, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return fail("Invalid settings of the plugin " + std::string(name) + ": not a JSON object");
  }
  return std::optional<nlohmann::json>(std::move(value));
}

// A list of texts; a missing member is an empty list.
Result<std::vector<std::string>> texts_of(const nlohmann::json& object, const char* key, std::string_view plugin) {
  std::vector<std::string> texts;
  const auto it = object.find(key);
  // Absent and null both give an empty list; a non-array, or an array holding a non-string such as
  // ["a", 1], fails naming the key.
  if (it == object.end() || it->is_null()) return texts;
  const std::string where = "Invalid settings of the plugin " + std::string(plugin) + ": \"" + key + "\"";
  if (!it->is_array()) return fail(where + " is not a list");
  for (const auto& item : *it) {
    if (!item.is_string()) return fail(where + " holds a non-text");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace

const Asset* AssetSet::find(std::string_view path) const {
  std::string absolute;
  // Stored paths carry the leading slash, so "index.html" becomes "/index.html"; absolute is kept
  // alive because path now views it.
  if (!path.starts_with('/')) {
    absolute = "/" + std::string(path);
    path = absolute;
  }
  // lower_bound relies on files being sorted by path; it finds the first path not less than the
  // key, and the equality test confirms the match.
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const Asset& asset, std::string_view p) { return asset.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

AppContext minimal_context(std::string identifier, const std::vector<std::string>& window_labels) {
  AppContext context;
  context.config.identifier = std::move(identifier);
  for (const auto& label : window_labels) {
    WindowConfig window;
    window.label = label;
    // Every window starts hidden; all other attributes keep the WindowConfig defaults.
    window.visible = false;
    context.config.windows.push_back(std::move(window));
  }
  return context;
}

Result<std::vector<std::string>> deep_link_schemes(const PluginSettings& plugins) {
  constexpr std::string_view kPlugin = "deep-link";
  auto entry = plugin_entry(plugins, kPlugin);
  if (!entry) return std::unexpected(entry.error());
  // No entry, no "desktop" member or a null one all give an empty scheme list; only a non-object
  // "desktop" is an error.
  if (!*entry) return std::vector<std::string>{};
  const auto desktop = (*entry)->find("desktop");
  if (desktop == (*entry)->end() || desktop->is_null()) return std::vector<std::string>{};
  if (!desktop->is_object()) return fail("Invalid settings of the plugin deep-link: \"desktop\" is not an object");
  return texts_of(*desktop, "schemes", kPlugin);
}

Result<std::optional<UpdaterSettings>> updater_settings(const PluginSettings& plugins) {
  constexpr std::string_view kPlugin = "updater";
  auto entry = plugin_entry(plugins, kPlugin);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::nullopt;
  const nlohmann::json& object = **entry;
  UpdaterSettings settings;
  auto endpoints = texts_of(object, "endpoints", kPlugin);
  if (!endpoints) return std::unexpected(endpoints.error());
  settings.endpoints = std::move(*endpoints);
  // pubkey is optional, staying empty when absent, but must be a string when present.
  if (const auto key = object.find("pubkey"); key != object.end()) {
    if (!key->is_string()) return fail("Invalid settings of the plugin updater: \"pubkey\" is not a text");
    settings.pubkey = key->get<std::string>();
  }
  // A "windows" member that is not an object is ignored rather than rejected.
  if (const auto windows = object.find("windows"); windows != object.end() && windows->is_object()) {
    if (const auto mode = windows->find("installMode"); mode != windows->end()) {
      // A non-string installMode becomes empty text and so fails the same check, with its raw JSON
      // shown in the error; without the key the default "passive" stays.
      const std::string text = mode->is_string() ? mode->get<std::string>() : std::string();
      if (text != "basicUi" && text != "quiet" && text != "passive") {
        return fail("Invalid settings of the plugin updater: unknown install mode " + mode->dump() +
                    ", expected one of basicUi, quiet, passive");
      }
      settings.install_mode = text;
    }
  }
  return std::optional<UpdaterSettings>(std::move(settings));
}

}  // namespace dikto::platform
