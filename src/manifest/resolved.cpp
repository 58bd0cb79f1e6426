/*
 * Turns the default sets each window reaches into per-command grant lists and checks bridge calls
 * against them. resolve_permissions walks window_grants() through resolve_reference. It keys every
 * allowed or denied command by command_key and files command-free scope values under their plugin.
 * admits then looks a call's key up, denial first, and tests each grant's origin and its window or
 * web-view patterns. make_permission_authority builds the manifests and then the grants, and
 * PermissionAuthority keeps both unchanged for the bridge.
 */
#include "manifest/resolved.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace dikto::manifest {
namespace {

// Removed once from the front of a plugin key, so "core:window" keys as "window"; the bare key
// "core" lacks the colon and is left as it is.
constexpr std::string_view kCorePrefix = "core:";

// The default sets of the nine core plugins. The pages' event listeners name
// the event plugin's default set once more, so each event command holds two
// identical grants for each window.
constexpr std::string_view kOverlayReferences[] = {"core:default", "core:event:default"};
constexpr std::string_view kMainReferences[] = {
    "core:default",         "core:event:default", "autostart:default", "deep-link:default",
    "notification:default", "opener:default",     "shell:default",     "updater:default",
};
// Main comes first, so in each command's grant list the main window's grants come before the
// overlay's.
constexpr WindowGrant kWindowGrants[] = {{"main", kMainReferences}, {"overlay", kOverlayReferences}};

// False for an empty list, so a grant with no web-view patterns is decided by its window patterns
// alone.
bool any_matches(const std::vector<GlobPattern>& patterns, const std::string& subject) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const GlobPattern& pattern) { return pattern.matches(subject); });
}

// Without a remote pattern only calls that carry no remote URL pass; with one, the call needs a
// remote URL it matches. Grants from resolve_permissions leave the pattern empty, so remote pages
// are refused.
bool origin_admits(const CallerOrigin& context, const platform::InvokeOrigin& origin) {
  if (!context.remote_url) return !origin.remote_url;
  return origin.remote_url && context.remote_url->matches(*origin.remote_url);
}

// The origin must pass first; after that either pattern list can admit the call.
bool grant_admits(const CommandGrant& grant, const platform::InvokeMessage& call) {
  if (!origin_admits(grant.context, call.origin)) return false;
  return any_matches(grant.webview_patterns, call.calling_webview()) ||
         any_matches(grant.window_patterns, call.window_label);
}

// An absent list adds nothing; values are appended in reach order and duplicates are kept.
void append_scope(std::vector<ScopeValue>& to, const std::optional<std::vector<ScopeValue>>& values) {
  if (values) to.insert(to.end(), values->begin(), values->end());
}

// A scope value's "url" pattern matches the whole URL.
bool url_matches_any(const std::vector<ScopeValue>& values, const std::string& url) {
  return std::any_of(values.begin(), values.end(), [&](const ScopeValue& value) {
    const std::string* pattern = value.text_at("url");
    return pattern != nullptr && ::fnmatch(pattern->c_str(), url.c_str(), 0) == 0;
  });
}

}  // namespace

// ("core:window", "title") gives kPluginCommandPrefix followed by "window|title"; ("deep-link",
// "register") keeps its plugin key whole.
std::string command_key(std::string_view plugin_key, std::string_view command) {
  if (plugin_key.starts_with(kCorePrefix)) plugin_key.remove_prefix(kCorePrefix.size());
  std::string key(platform::kPluginCommandPrefix);
  key.append(plugin_key).append("|").append(command);
  return key;
}

// literal_ reads the member text_, not the moved-from parameter, so text_ must stay declared
// before literal_ in the class.
GlobPattern::GlobPattern(std::string text)
    : text_(std::move(text)), literal_(text_.find_first_of("*?[\\") == std::string::npos) {}

// A pattern with no wildcard or backslash would make fnmatch compare bytes anyway, so plain
// equality gives the same answer without the call.
bool GlobPattern::matches(const std::string& subject) const {
  if (literal_) return subject == text_;
  return ::fnmatch(text_.c_str(), subject.c_str(), 0) == 0;
}

std::span<const WindowGrant> window_grants() { return kWindowGrants; }

Result<ResolvedPermissions> resolve_permissions(const PluginManifests& manifests,
                                                std::span<const WindowGrant> windows) {
  // Nothing below fills command_scopes or sets app_commands_checked, so application commands stay
  // unchecked.
  ResolvedPermissions resolved;
  const auto grant_to = [](CommandGrants& grants, std::string key, std::string_view window) {
    // operator[] starts an empty list on first use. Each grant carries only the window's label as
    // a literal pattern, with no scope id, no web-view pattern and a local-only origin.
    grants[std::move(key)].push_back({.window_patterns = {GlobPattern(std::string(window))}});
  };
  for (const WindowGrant& window : windows) {
    for (std::string_view reference : window.references) {
      auto reached = resolve_reference(manifests, reference, "");
      // The first reference that fails to resolve ends the walk, and the grants built so far are
      // dropped.
      if (!reached) return std::unexpected(std::move(reached.error()));
      for (const auto& [plugin, entry] : *reached) {
        for (const std::string& command : entry->commands_allowed) {
          grant_to(resolved.allowed_commands, command_key(plugin, command), window.window);
        }
        for (const std::string& command : entry->commands_denied) {
          grant_to(resolved.denied_commands, command_key(plugin, command), window.window);
        }
        // Only an entry that lists no command gives its scope values to the plugin's global scope;
        // the scopes of command entries are not kept anywhere here.
        if (entry->commands_allowed.empty() && entry->commands_denied.empty() &&
            (entry->scope_allowed || entry->scope_denied)) {
          ScopeLists& scope = resolved.global_scopes[std::string(plugin)];
          append_scope(scope.allow, entry->scope_allowed);
          append_scope(scope.deny, entry->scope_denied);
        }
      }
    }
  }
  return resolved;
}

bool admits(const ResolvedPermissions& permissions, const platform::InvokeMessage& call) {
  const std::string& name = call.command;
  // While app_commands_checked is false, any command without the plugin prefix passes with no
  // lookup.
  if (!name.starts_with(platform::kPluginCommandPrefix) && !permissions.app_commands_checked) return true;
  // Denial lists are not matched against the window, so a denial reached from any window beats
  // every grant.
  if (permissions.denied_commands.contains(name)) return false;
  const auto found = permissions.allowed_commands.find(name);
  // A plugin command with no grant list is refused.
  if (found == permissions.allowed_commands.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const CommandGrant& grant) { return grant_admits(grant, call); });
}

Status check_open_url(const ScopeLists& scope, const std::string& url, const std::optional<std::string>& program) {
  if (!url_matches_any(scope.deny, url) && !program && url_matches_any(scope.allow, url)) return ok();
  std::string message = "Not allowed to open url " + url;
  if (program) message.append(" with ").append(*program);
  return fail(std::move(message));
}

PermissionAuthority::PermissionAuthority(PluginManifests manifests, ResolvedPermissions resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {}

// The namespace qualification is needed because an unqualified call here would find only this
// member through class-scope lookup.
bool PermissionAuthority::admits(const platform::InvokeMessage& call) const { return manifest::admits(resolved_, call); }

const ScopeLists* PermissionAuthority::global_scope(std::string_view plugin) const {
  // The transparent std::less<> comparator lets a string_view key search the map without building
  // a std::string.
  const auto found = resolved_.global_scopes.find(plugin);
  return found == resolved_.global_scopes.end() ? nullptr : &found->second;
}

Result<std::shared_ptr<const PermissionAuthority>> make_permission_authority() {
  // resolve_permissions copies its keys and scope values out of the manifests, so moving the
  // manifests into the authority afterwards leaves the grants valid.
  PluginManifests manifests = build_plugin_manifests();
  auto resolved = resolve_permissions(manifests, window_grants());
  // The resolution error is passed on after a prefix naming what failed.
  if (!resolved) return fail("Failed to resolve the command permissions: ", resolved.error());
  return std::make_shared<const PermissionAuthority>(std::move(manifests), std::move(*resolved));
}

}  // namespace dikto::manifest
