// The plugins' permission catalogues: their counts and key orders, the
// allow/deny rule, the one scoped entry, and the resolution of references.

#include "manifest/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace dikto::manifest {
namespace {

// Built once per test process by a function-local static and shared by every test here, so no test
// may change it.
const PluginManifests& manifests() {
  static const PluginManifests built = build_plugin_manifests();
  return built;
}

// Returns the plugin's entry keys in the container's iteration order, which the key-order tests
// index into.
std::vector<std::string> entry_keys(std::string_view plugin) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : manifests().at(std::string(plugin)).entries) keys.push_back(key);
  return keys;
}

// One expected row per manifest. commands sums the commands_allowed of all entries, not the number
// of entries. first_entry is empty for a manifest with no entries. For example, core:app has 14
// allowed commands and 28 entries, one allow and one deny per command. Opener has 3 commands but 7
// entries: the six allow/deny entries plus the scoped default-urls entry.
struct ManifestRow {
  std::string_view key;
  std::size_t commands;
  std::size_t entries;
  std::size_t default_members;
  std::string_view first_member;
  std::string_view first_entry;
};

// In the map's iteration order.
constexpr ManifestRow kRows[] = {
    {"autostart", 3, 6, 3, "allow-enable", "allow-disable"},
    {"core", 0, 0, 9, "core:path:default", ""},
    {"core:app", 14, 28, 7, "allow-version", "allow-app-hide"},
    {"core:event", 4, 8, 4, "allow-listen", "allow-emit"},
    {"core:image", 5, 10, 5, "allow-new", "allow-from-bytes"},
    {"core:menu", 22, 44, 22, "allow-new", "allow-append"},
    {"core:path", 8, 16, 8, "allow-resolve-directory", "allow-basename"},
    {"core:resources", 1, 2, 1, "allow-close", "allow-close"},
    {"core:tray", 11, 22, 11, "allow-new", "allow-get-by-id"},
    {"core:webview", 18, 36, 4, "allow-get-all-webviews", "allow-clear-all-browsing-data"},
    {"core:window", 76, 152, 26, "allow-get-all-windows", "allow-available-monitors"},
    {"deep-link", 4, 8, 1, "allow-get-current", "allow-get-current"},
    {"notification", 16, 32, 16, "allow-is-permission-granted", "allow-batch"},
    {"opener", 3, 7, 3, "allow-open-url", "allow-default-urls"},
    {"shell", 5, 10, 1, "allow-open", "allow-execute"},
    {"updater", 4, 8, 4, "allow-check", "allow-check"},
};

// Walks the map and kRows together, so the rows must stay in the map's key order. The size
// assertion keeps kRows[i++] in bounds.
TEST(PluginManifests, CountsAndOrderOfTheSixteen) {
  ASSERT_EQ(manifests().size(), std::size(kRows));
  std::size_t i = 0;
  for (const auto& [key, manifest] : manifests()) {
    const ManifestRow& row = kRows[i++];
    SCOPED_TRACE(key);
    EXPECT_EQ(key, row.key);
    std::size_t allowing = 0;
    for (const auto& [id, entry] : manifest.entries) allowing += entry.commands_allowed.size();
    EXPECT_EQ(allowing, row.commands);
    EXPECT_EQ(manifest.entries.size(), row.entries);
    // Asserted rather than expected, because the next lines dereference default_set.
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    // Asserted first so that front() is never called on an empty member list.
    ASSERT_EQ(manifest.default_set->members.size(), row.default_members);
    EXPECT_EQ(manifest.default_set->members.front(), row.first_member);
    // Core has no entries of its own; its default set only names other manifests' sets, so its
    // first key is compared as "".
    EXPECT_EQ(manifest.entries.empty() ? "" : manifest.entries.begin()->first, row.first_entry);
    EXPECT_TRUE(manifest.named_sets.empty());
    EXPECT_FALSE(manifest.scope_schema.has_value());
  }
}

// Every allow-* key sorts before every deny-* key because 'a' < 'd'. With core:app's 14 allows,
// the last allow, allow-version, is therefore key 14, and the first deny, deny-app-hide, is key
// 15.
TEST(PluginManifests, EntriesFollowTheRuleInKeyOrder) {
  struct Position {
    std::string_view plugin;
    std::size_t index;  // 1-based; 0 the last
    std::string_view identifier;
  };
  const Position positions[] = {
      {"core:app", 14, "allow-version"},        {"core:app", 15, "deny-app-hide"},
      {"core:app", 13, "allow-toolkit-version"}, {"core:menu", 22, "allow-text"},
      {"core:menu", 23, "deny-append"},          {"core:menu", 0, "deny-text"},
      {"core:window", 76, "allow-unminimize"},   {"core:window", 77, "deny-available-monitors"},
      {"core:window", 0, "deny-unminimize"},     {"opener", 2, "allow-open-path"},
      {"opener", 0, "deny-reveal-item-in-dir"},
  };
  for (const Position& p : positions) {
    const auto keys = entry_keys(p.plugin);
    // The ternary keeps index 0 from becoming index -1. keys.at throws if the table names a
    // position past the end.
    EXPECT_EQ(p.index == 0 ? keys.back() : keys.at(p.index - 1), p.identifier) << p.plugin << " #" << p.index;
  }
  const auto menu = entry_keys("core:menu");
  const auto at = [&](std::string_view id) { return std::find(menu.begin(), menu.end(), id) - menu.begin(); };
  // Plain byte order. A key sorts before any longer key it prefixes. In the second pair the keys
  // differ where '-' (0x2D) meets 's' (0x73), so "window-menu" comes before "windows-menu".
  EXPECT_LT(at("allow-remove"), at("allow-remove-at"));
  EXPECT_LT(at("allow-set-as-window-menu"), at("allow-set-as-windows-menu-for-nsapp"));

  // Every entry must be keyed by its own identifier and carry none of the optional metadata. Every
  // entry except the default-urls one carries exactly one command. A deny entry must also have the
  // matching allow entry in the same manifest.
  for (const auto& [plugin, manifest] : manifests()) {
    for (const auto& [key, entry] : manifest.entries) {
      SCOPED_TRACE(plugin + " " + key);
      EXPECT_EQ(key, entry.identifier);
      EXPECT_FALSE(entry.description || entry.platforms || entry.version || entry.scope_denied);
      // That entry carries only a URL scope and no command, so it is checked on its own in the
      // opener test.
      if (key == kDefaultUrlsEntry) continue;
      EXPECT_FALSE(entry.scope_allowed);
      ASSERT_EQ(entry.commands_allowed.size() + entry.commands_denied.size(), 1u);
      if (entry.commands_allowed.empty()) {
        EXPECT_EQ(key, deny_identifier(entry.commands_denied[0]));
        EXPECT_NE(find_entry(manifest, allow_identifier(entry.commands_denied[0])), nullptr);
      } else {
        EXPECT_EQ(key, allow_identifier(entry.commands_allowed[0]));
      }
    }
  }
}

// Commands keep underscores while identifiers use hyphens, and find_entry matches keys exactly. As
// a result the underscore spelling of an identifier finds nothing.
TEST(PluginManifests, IdentifiersAreHyphenatedAndTheDefaultSetIsNoEntry) {
  const PluginManifest& autostart = manifests().at("autostart");
  const PermissionEntry* allow = find_entry(autostart, "allow-is-enabled");
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(allow->commands_allowed, std::vector<std::string>{"is_enabled"});
  EXPECT_TRUE(allow->commands_denied.empty());
  const PermissionEntry* deny = find_entry(autostart, "deny-is-enabled");
  ASSERT_NE(deny, nullptr);
  EXPECT_EQ(deny->commands_denied, std::vector<std::string>{"is_enabled"});
  EXPECT_TRUE(deny->commands_allowed.empty());
  EXPECT_EQ(find_entry(autostart, "allow-is_enabled"), nullptr);
  EXPECT_EQ(allow_identifier("set_as_windows_menu_for_nsapp"), "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(find_entry(manifests().at("core:window"), "allow-set_visible_on_all_workspaces"), nullptr);

  for (const auto& [plugin, manifest] : manifests()) {
    EXPECT_EQ(find_entry(manifest, "default"), nullptr) << plugin;
    // Compared by address: find_set must return a pointer into the stored default_set, not a copy.
    // It also never treats "default" as an entry or finds an "all" set.
    EXPECT_EQ(find_set(manifest, "default"), &*manifest.default_set) << plugin;
    EXPECT_EQ(find_set(manifest, "all"), nullptr) << plugin;
  }
  EXPECT_EQ(find_entry(manifests().at("core"), "allow-version"), nullptr);
  EXPECT_EQ(find_manifest(manifests(), "single-instance"), nullptr);
}

TEST(PluginManifests, TheOpenerCarriesTheOnlyScope) {
  const PermissionEntry* urls = find_entry(manifests().at("opener"), kDefaultUrlsEntry);
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->commands_allowed.empty());
  EXPECT_TRUE(urls->commands_denied.empty());
  EXPECT_FALSE(urls->scope_denied.has_value());
  ASSERT_TRUE(urls->scope_allowed.has_value());
  std::vector<std::string> patterns;
  for (const ScopeValue& value : *urls->scope_allowed) {
    // Each allowed scope value is a map holding only the "url" key.
    EXPECT_EQ(std::get<ScopeValue::Map>(value.value).size(), 1u);
    patterns.push_back(*value.text_at("url"));
  }
  EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  std::size_t scoped = 0;
  for (const auto& [plugin, manifest] : manifests()) {
    // Adds the bool as 0 or 1, counting scoped entries across all sixteen manifests.
    for (const auto& [key, entry] : manifest.entries) scoped += entry.scope_allowed.has_value();
  }
  EXPECT_EQ(scoped, 1u);
}

// Resolves a fully qualified reference with no current plugin. It flattens the reached entries
// into "plugin command" strings in the order they were reached. On a resolution error it records a
// failure and returns an empty list, so the caller's comparison also fails instead of throwing on
// value().
std::vector<std::string> granted_commands(std::string_view reference) {
  auto reached = resolve_reference(manifests(), reference, "");
  EXPECT_TRUE(reached.has_value()) << reached.error();
  std::vector<std::string> commands;
  for (const auto& [plugin, entry] : reached.value_or(std::vector<ReachedEntry>{})) {
    for (const auto& command : entry->commands_allowed) commands.push_back(std::string(plugin) + " " + command);
    EXPECT_TRUE(entry->commands_denied.empty()) << entry->identifier;
  }
  return commands;
}

TEST(PluginManifests, EveryMemberResolvesInItsManifest) {
  for (const auto& [plugin, manifest] : manifests()) {
    for (const std::string& member : manifest.default_set->members) {
      // A member is either local, such as "allow-version", or qualified, such as
      // "core:path:default". Passing the owning plugin gives local members their home manifest.
      const Reference ref = split_reference(member, plugin);
      const PluginManifest* home = find_manifest(manifests(), ref.plugin);
      ASSERT_NE(home, nullptr) << member;
      EXPECT_TRUE(find_entry(*home, ref.identifier) || find_set(*home, ref.identifier)) << plugin << " " << member;
    }
  }
  // The order follows the default set's member order, not key order, so "version" comes before
  // "name".
  EXPECT_EQ(granted_commands("core:app:default"),
            (std::vector<std::string>{"core:app version", "core:app name", "core:app toolkit_version",
                                      "core:app identifier", "core:app bundle_type", "core:app register_listener",
                                      "core:app remove_listener"}));
  EXPECT_EQ(granted_commands("core:webview:default"),
            (std::vector<std::string>{"core:webview get_all_webviews", "core:webview webview_position",
                                      "core:webview webview_size", "core:webview internal_toggle_devtools"}));
  EXPECT_EQ(granted_commands("opener:default"),
            (std::vector<std::string>{"opener open_url", "opener reveal_item_in_dir"}));
  EXPECT_EQ(granted_commands("shell:default"), std::vector<std::string>{"shell open"});
  // core:default reaches nine sets whose default sizes add up to 88: 7+4+5+22+8+1+11+4+26 for app,
  // event, image, menu, path, resources, tray, webview and window. Front and back come from the
  // first and last sets reached.
  const auto core = granted_commands("core:default");
  EXPECT_EQ(core.size(), 88u);
  EXPECT_EQ(core.front(), "core:path resolve_directory");
  EXPECT_EQ(core.back(), "core:tray set_show_menu_on_left_click");
}

TEST(PluginManifests, ReferencesToNothingOrToThemselvesFail) {
  EXPECT_EQ(resolve_reference(manifests(), "core:nothing:default", "").error(),
            "Unknown permission core:nothing:default");
  EXPECT_EQ(resolve_reference(manifests(), "allow-is_enabled", "autostart").error(),
            "Unknown permission allow-is_enabled");
  // A set that lists itself next to a real entry must be reported as an error rather than expanded
  // forever.
  PluginManifests looped;
  looped["a"].default_set = PermissionSet{"default", "", {"allow-x", "a:default"}};
  looped["a"].entries["allow-x"] = PermissionEntry{.identifier = "allow-x", .commands_allowed = {"x"}};
  EXPECT_EQ(resolve_reference(looped, "a:default", "").error(), "Permission set a:default contains itself");
}

}  // namespace
}  // namespace dikto::manifest
