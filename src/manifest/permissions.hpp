#pragma once
// The permission catalogue of every plugin the front end can call: for each
// plugin one manifest with its permission entries (in key order), the set it
// grants by default, and no named sets. The manifests are constant data of
// the program, built once at start-up:
//
//   const PluginManifests manifests = build_plugin_manifests();
//   const PermissionEntry* e = find_entry(manifests.at("autostart"), "allow-is-enabled");
//   auto granted = resolve_reference(manifests, "core:path:default", "core");
//
// A command "is_enabled" has the two entries "allow-is-enabled" (allows it)
// and "deny-is-enabled" (denies it); the one entry off that rule is the
// opener's "allow-default-urls", which allows no command and carries the
// opener's URL scope.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace dikto::manifest {

// One scope value in the JSON data model: null, boolean, number, text, list,
// or a map ordered by key.
struct ScopeValue {
  using List = std::vector<ScopeValue>;
  using Map = std::map<std::string, ScopeValue, std::less<>>;
  std::variant<std::nullptr_t, bool, double, std::string, List, Map> value = nullptr;

  // The text under `key` of a map value; null for any other value or key.
  const std::string* text_at(std::string_view key) const;
  bool operator==(const ScopeValue&) const = default;
};

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::string> description;
  std::optional<std::vector<ScopeValue>> scope_allowed;
  std::optional<std::vector<ScopeValue>> scope_denied;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
  std::optional<std::uint64_t> version;
  bool operator==(const PermissionEntry&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // References in the order written: "allow-enable" (this manifest) or a
  // plugin key, ':' and an identifier ("core:path:default").
  std::vector<std::string> members;
  bool operator==(const PermissionSet&) const = default;
};

struct PluginManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionEntry, std::less<>> entries;
  std::map<std::string, PermissionSet, std::less<>> named_sets;
  std::optional<ScopeValue> scope_schema;  // the form of the plugin's scope values
  bool operator==(const PluginManifest&) const = default;
};

// By plugin key ("autostart", "core", "core:app", ... "updater"), byte order.
using PluginManifests = std::map<std::string, PluginManifest, std::less<>>;

// One plugin's data as the program holds it: its key, its commands and the
// members of its default set, in order. Its entries follow from the commands
// by the rule; URL patterns, when given, make the entry "allow-default-urls",
// which allows each URL {"url": pattern} to the plugin as a whole.
struct PluginData {
  std::string_view key;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_members;
  std::span<const std::string_view> default_urls = {};
};

inline constexpr std::string_view kDefaultUrlsEntry = "allow-default-urls";

// The 16 plugins in key order.
std::span<const PluginData> plugin_data();

// "allow-" / "deny-" and the command with every '_' made '-'.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// The manifest of `data`: the default set, the two entries of each command,
// the extra entries.
PluginManifest build_manifest(const PluginData& data);
// Every plugin's manifest.
PluginManifests build_plugin_manifests();

// Look-ups; null when absent. "default" names the default set, never an entry.
const PluginManifest* find_manifest(const PluginManifests& manifests, std::string_view key);
const PermissionEntry* find_entry(const PluginManifest& manifest, std::string_view identifier);
const PermissionSet* find_set(const PluginManifest& manifest, std::string_view identifier);

// A reference split into the key of its manifest and its identifier: a
// qualified reference at its last ':', an unqualified one in `home`.
struct Reference {
  std::string_view plugin;
  std::string_view identifier;
};
Reference split_reference(std::string_view reference, std::string_view home);

// One permission entry reached through a reference, with its plugin's key.
struct ReachedEntry {
  std::string_view plugin;
  const PermissionEntry* entry;
};

// The entries a reference reaches, in order: a set expands to its members,
// recursively. A reference to nothing, or a set that contains itself, is an
// error naming the reference.
Result<std::vector<ReachedEntry>> resolve_reference(const PluginManifests& manifests, std::string_view reference,
                                                    std::string_view home);

}  // namespace dikto::manifest
