/*
 * Builds each plugin's permission manifest from its constant data, and resolves references to the
 * permission entries they reach. Entries are derived from command names by a fixed rule.
 * Resolution splits a reference into plugin and identifier, then either takes an entry directly or
 * expands a set's members depth-first, passing the set's own plugin as home for its unqualified
 * members. The returned entry pointers and plugin views point into the manifests map, so they are
 * only usable while that map lives unchanged.
 */
#include "manifest/permissions.hpp"

#include <algorithm>

namespace dikto::manifest {
namespace {

// Only the part after the prefix is hyphenated: "allow-" with "set_as_app_menu" gives
// "allow-set-as-app-menu".
std::string hyphenated(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id.append(command);
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(), '_', '-');
  return id;
}

void add_entry(PluginManifest& manifest, PermissionEntry entry) {
  // The key is copied before the entry is moved, because one call cannot both read
  // entry.identifier and move entry when argument order is unspecified.
  std::string key = entry.identifier;
  manifest.entries.insert_or_assign(std::move(key), std::move(entry));
}

// Expands `reference` into `out`; `open` holds the sets being expanded.
Status expand(const PluginManifests& manifests, std::string_view reference, std::string_view home,
              std::vector<ReachedEntry>& out, std::vector<const PermissionSet*>& open) {
  const auto [plugin, identifier] = split_reference(reference, home);
  const auto found = manifests.find(plugin);
  if (found == manifests.end()) return fail("Unknown permission " + std::string(reference));
  const PluginManifest& manifest = found->second;
  // An entry is tried before a set, so an entry wins over a set of the same name.
  if (const PermissionEntry* entry = find_entry(manifest, identifier)) {
    out.push_back({found->first, entry});
    return ok();
  }
  const PermissionSet* set = find_set(manifest, identifier);
  if (set == nullptr) return fail("Unknown permission " + std::string(reference));
  // open holds only the sets on the current path, since each is popped once its members are done;
  // a set reached again along another branch expands again without error, and only a set whose
  // members lead back to itself fails.
  if (std::find(open.begin(), open.end(), set) != open.end()) {
    return fail("Permission set " + std::string(reference) + " contains itself");
  }
  open.push_back(set);
  // Members resolve with this manifest's key as home, so an unqualified member names an entry of
  // the set's own plugin, not the caller's.
  for (const std::string& member : set->members) {
    if (auto expanded = expand(manifests, member, found->first, out, open); !expanded) return expanded;
  }
  open.pop_back();
  return ok();
}

}  // namespace

const std::string* ScopeValue::text_at(std::string_view key) const {
  const auto* map = std::get_if<Map>(&value);
  if (map == nullptr) return nullptr;
  const auto found = map->find(key);
  if (found == map->end()) return nullptr;
  return std::get_if<std::string>(&found->second.value);
}

std::string allow_identifier(std::string_view command) { return hyphenated("allow-", command); }
std::string deny_identifier(std::string_view command) { return hyphenated("deny-", command); }

PluginManifest build_manifest(const PluginData& data) {
  PluginManifest manifest;
  // The default set is named "default", has an empty description, and copies the data's members in
  // their order.
  manifest.default_set = PermissionSet{"default", "", {data.default_members.begin(), data.default_members.end()}};
  for (std::string_view command : data.commands) {
    // If a command repeats, insert_or_assign keeps the later entry; the map orders entries by key
    // whichever loop inserted them.
    add_entry(manifest, {.identifier = allow_identifier(command), .commands_allowed = {std::string(command)}});
  }
  for (std::string_view command : data.commands) {
    add_entry(manifest, {.identifier = deny_identifier(command), .commands_denied = {std::string(command)}});
  }
  // Only a plugin with URL patterns gets this extra entry, holding one {"url": pattern} map per
  // pattern, in order.
  if (!data.default_urls.empty()) {
    std::vector<ScopeValue> urls;
    urls.reserve(data.default_urls.size());
    for (std::string_view url : data.default_urls) {
      urls.push_back({ScopeValue::Map{{"url", ScopeValue{std::string(url)}}}});
    }
    add_entry(manifest, {.identifier = std::string(kDefaultUrlsEntry), .scope_allowed = std::move(urls)});
  }
  return manifest;
}

PluginManifests build_plugin_manifests() {
  PluginManifests manifests;
  for (const PluginData& data : plugin_data()) manifests.insert_or_assign(std::string(data.key), build_manifest(data));
  return manifests;
}

const PluginManifest* find_manifest(const PluginManifests& manifests, std::string_view key) {
  const auto found = manifests.find(key);
  return found == manifests.end() ? nullptr : &found->second;
}

const PermissionEntry* find_entry(const PluginManifest& manifest, std::string_view identifier) {
  const auto found = manifest.entries.find(identifier);
  return found == manifest.entries.end() ? nullptr : &found->second;
}

const PermissionSet* find_set(const PluginManifest& manifest, std::string_view identifier) {
  if (identifier == "default") return manifest.default_set ? &*manifest.default_set : nullptr;
  const auto found = manifest.named_sets.find(identifier);
  return found == manifest.named_sets.end() ? nullptr : &found->second;
}

Reference split_reference(std::string_view reference, std::string_view home) {
  // Splitting at the last colon keeps plugin keys that contain colons whole: "core:path:default"
  // gives plugin "core:path" and identifier "default", while "allow-enable" with home "autostart"
  // stays in autostart.
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {home, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

Result<std::vector<ReachedEntry>> resolve_reference(const PluginManifests& manifests, std::string_view reference,
                                                    std::string_view home) {
  std::vector<ReachedEntry> out;
  std::vector<const PermissionSet*> open;
  if (auto expanded = expand(manifests, reference, home, out, open); !expanded) {
    return std::unexpected(std::move(expanded.error()));
  }
  return out;
}

}  // namespace dikto::manifest
