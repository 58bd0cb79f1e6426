#pragma once
// Which plugin commands the front end may call, from which window: the grants
// worked out from the default sets each window reaches, the plugins' scopes,
// and the authority that checks every call of the command bridge.
//
//   auto authority = make_permission_authority().value();
//   authority->admits(call);                     // before the call's dispatch
//   authority->global_scope("opener");           // the opener's URL scope
//
// "overlay" reaches "core:default" (the nine core plugins); "main" reaches
// that and the default sets of the six application plugins. A grant names one
// window by its label, no web view, and admits local content only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "manifest/permissions.hpp"
#include "platform/command_bridge.hpp"

namespace dikto::manifest {

// "plugin:", the plugin key without a leading "core:", '|' and the command:
// "plugin:window|title".
std::string command_key(std::string_view plugin_key, std::string_view command);

// A shell wildcard pattern (fnmatch(3), no flags) over a label or an address,
// kept with its text. One without wildcard characters matches by equality.
class GlobPattern {
 public:
  explicit GlobPattern(std::string text);
  const std::string& text() const { return text_; }
  bool matches(const std::string& subject) const;
  bool operator==(const GlobPattern& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  bool literal_;
};

// Where the calling content may come from: none admits local content only,
// a pattern remote content whose address it matches.
struct CallerOrigin {
  std::optional<GlobPattern> remote_url;
  bool operator==(const CallerOrigin&) const = default;
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  CallerOrigin context;
  bool operator==(const CommandGrant&) const = default;
};

// By command key, byte order; each list non-empty.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ScopeLists {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  bool operator==(const ScopeLists&) const = default;
};

struct ResolvedPermissions {
  CommandGrants allowed_commands;
  CommandGrants denied_commands;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  // By plugin key ("opener").
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
  // Whether the application's own commands (no "plugin:" prefix) are checked.
  bool app_commands_checked = false;
};

// One window and the permission references its pages are granted, in order.
struct WindowGrant {
  std::string_view window;
  std::span<const std::string_view> references;
};
// "main" then "overlay".
std::span<const WindowGrant> window_grants();

// Resolves the windows' references: each command an entry allows gets one
// grant for the window per time the entry is reached, the windows' grants in
// the order given; an entry that allows and denies no command adds its scope
// values to its plugin's global scope. An unknown reference is an error.
Result<ResolvedPermissions> resolve_permissions(const PluginManifests& manifests,
                                                std::span<const WindowGrant> windows);

// Whether `call` may reach its command: an application command passes unless
// they are checked; a plugin command needs no denial and a grant whose origin
// admits the caller and whose web-view pattern matches the calling web view or
// whose window pattern matches the calling window. Allocates nothing.
bool admits(const ResolvedPermissions& permissions, const platform::InvokeMessage& call);

// Whether the opener may open `url` with `program` (none: the default handler)
// under `scope`: refused when a deny value's "url" pattern matches it, else
// allowed when an allow value's does and no program is named. The refusal
// reads "Not allowed to open url <url>" (and " with <program>").
Status check_open_url(const ScopeLists& scope, const std::string& url, const std::optional<std::string>& program);

// The permission catalogue and the resolved grants together, fixed for the
// life of the application; the command bridge consults it on every call.
class PermissionAuthority final : public platform::CommandAuthority {
 public:
  PermissionAuthority(PluginManifests manifests, ResolvedPermissions resolved);

  bool admits(const platform::InvokeMessage& call) const override;

  const PluginManifests& manifests() const { return manifests_; }
  const ResolvedPermissions& resolved() const { return resolved_; }
  // The global scope of a plugin by key; null when it has none.
  const ScopeLists* global_scope(std::string_view plugin) const;

 private:
  PluginManifests manifests_;
  ResolvedPermissions resolved_;
};

// The manifests of every plugin and the grants of window_grants(); fails only
// if the program's own references do not resolve.
Result<std::shared_ptr<const PermissionAuthority>> make_permission_authority();

}  // namespace dikto::manifest
