// The commands and default sets of every plugin the front end can call. A
// plugin's commands are listed in the key order of their entries; its default
// set's members in the order the plugin declares them.

#include <array>

#include "manifest/permissions.hpp"

namespace dikto::manifest {
namespace {

using Names = std::string_view;

// Starting with the operating system.
constexpr Names kAutostartCommands[] = {"disable", "enable", "is_enabled"};
// Each default member is "allow-" followed by a listed command with its underscores turned into
// hyphens, so "is_enabled" becomes "allow-is-enabled". Here the set names all three autostart
// commands, in an order of its own rather than the key order of the command list.
constexpr Names kAutostartDefault[] = {"allow-enable", "allow-disable", "allow-is-enabled"};

// Names the default sets of the nine core plugins at once.
constexpr Names kCoreDefault[] = {
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default",
};

// Application-level queries; "toolkit_version" is the framework's own version.
constexpr Names kAppCommands[] = {"app_hide",
                                  "app_show",
                                  "bundle_type",
                                  "default_window_icon",
                                  "fetch_data_store_identifiers",
                                  "identifier",
                                  "name",
                                  "register_listener",
                                  "remove_data_store",
                                  "remove_listener",
                                  "set_app_theme",
                                  "set_dock_visibility",
                                  "toolkit_version",
                                  "version"};
// Names seven of the fourteen app commands: version, name, toolkit_version, identifier,
// bundle_type and the two listener calls. app_hide, app_show, default_window_icon, both data-store
// calls, set_app_theme and set_dock_visibility have no member here.
constexpr Names kAppDefault[] = {"allow-version",     "allow-name",        "allow-toolkit-version",
                                 "allow-identifier",  "allow-bundle-type", "allow-register-listener",
                                 "allow-remove-listener"};

// The four event calls in key order; "emit" sorts before "emit_to" because, in byte order, a
// string comes before any longer string it begins.
constexpr Names kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// Names all four event commands, with the listening pair ahead of the emitting pair.
constexpr Names kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

// The five image calls, sorted by name.
constexpr Names kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
// Names every image command once, starting with the three constructors.
constexpr Names kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"};

// Twenty-two menu commands in key order, among them two whose names end in "_for_nsapp".
constexpr Names kMenuCommands[] = {"append",
                                   "create_default",
                                   "get",
                                   "insert",
                                   "is_checked",
                                   "is_enabled",
                                   "items",
                                   "new",
                                   "popup",
                                   "prepend",
                                   "remove",
                                   "remove_at",
                                   "set_accelerator",
                                   "set_as_app_menu",
                                   "set_as_help_menu_for_nsapp",
                                   "set_as_window_menu",
                                   "set_as_windows_menu_for_nsapp",
                                   "set_checked",
                                   "set_enabled",
                                   "set_icon",
                                   "set_text",
                                   "text"};
// Has one member for each of the twenty-two menu commands, in the plugin's own grouping rather
// than the key order above. A command added to kMenuCommands gets no member here unless one is
// written in by hand.
constexpr Names kMenuDefault[] = {"allow-new",
                                  "allow-append",
                                  "allow-prepend",
                                  "allow-insert",
                                  "allow-remove",
                                  "allow-remove-at",
                                  "allow-items",
                                  "allow-get",
                                  "allow-popup",
                                  "allow-create-default",
                                  "allow-set-as-app-menu",
                                  "allow-set-as-window-menu",
                                  "allow-text",
                                  "allow-set-text",
                                  "allow-is-enabled",
                                  "allow-set-enabled",
                                  "allow-set-accelerator",
                                  "allow-set-as-windows-menu-for-nsapp",
                                  "allow-set-as-help-menu-for-nsapp",
                                  "allow-is-checked",
                                  "allow-set-checked",
                                  "allow-set-icon"};

// Eight path commands; "is_absolute" sorts between "extname" and "join" by its first letter.
constexpr Names kPathCommands[] = {"basename", "dirname", "extname", "is_absolute",
                                   "join",     "normalize", "resolve", "resolve_directory"};
// Names all eight path commands, with the two resolve calls first.
constexpr Names kPathDefault[] = {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                                  "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

// The resources plugin has a single command.
constexpr Names kResourcesCommands[] = {"close"};
// Its default set names that one command, so the plugin's list and set are the same size.
constexpr Names kResourcesDefault[] = {"allow-close"};

// Eleven tray commands in key order.
constexpr Names kTrayCommands[] = {"get_by_id",   "new",          "remove_by_id",
                                   "set_icon",    "set_icon_as_template", "set_menu",
                                   "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                                   "set_tooltip", "set_visible"};
// Names every one of the eleven tray commands, from creation and lookup through to the setters.
constexpr Names kTrayDefault[] = {"allow-new",          "allow-get-by-id",        "allow-remove-by-id",
                                  "allow-set-icon",     "allow-set-menu",         "allow-set-tooltip",
                                  "allow-set-title",    "allow-set-visible",      "allow-set-temp-dir-path",
                                  "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"};

// Eighteen web-view commands in key order, covering creation, layout, zoom, focus, printing and
// the closing and showing calls.
constexpr Names kWebviewCommands[] = {"clear_all_browsing_data",
                                      "create_webview",
                                      "create_webview_window",
                                      "get_all_webviews",
                                      "internal_toggle_devtools",
                                      "print",
                                      "reparent",
                                      "set_webview_auto_resize",
                                      "set_webview_background_color",
                                      "set_webview_focus",
                                      "set_webview_position",
                                      "set_webview_size",
                                      "set_webview_zoom",
                                      "webview_close",
                                      "webview_hide",
                                      "webview_position",
                                      "webview_show",
                                      "webview_size"};
// Names only four of the eighteen web-view commands: get_all_webviews, webview_position,
// webview_size and internal_toggle_devtools. No creating, closing, showing, hiding, reparenting,
// printing or set_ command has a member here.
constexpr Names kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                     "allow-internal-toggle-devtools"};

// Seventy-six window commands in key order: queries, lifecycle calls, the set_ family and the
// dragging calls.
constexpr Names kWindowCommands[] = {"available_monitors",
                                     "center",
                                     "close",
                                     "create",
                                     "current_monitor",
                                     "cursor_position",
                                     "destroy",
                                     "get_all_windows",
                                     "hide",
                                     "inner_position",
                                     "inner_size",
                                     "internal_toggle_maximize",
                                     "is_always_on_top",
                                     "is_closable",
                                     "is_decorated",
                                     "is_enabled",
                                     "is_focused",
                                     "is_fullscreen",
                                     "is_maximizable",
                                     "is_maximized",
                                     "is_minimizable",
                                     "is_minimized",
                                     "is_resizable",
                                     "is_visible",
                                     "maximize",
                                     "minimize",
                                     "monitor_from_point",
                                     "outer_position",
                                     "outer_size",
                                     "primary_monitor",
                                     "request_user_attention",
                                     "scale_factor",
                                     "set_always_on_bottom",
                                     "set_always_on_top",
                                     "set_background_color",
                                     "set_badge_count",
                                     "set_badge_label",
                                     "set_closable",
                                     "set_content_protected",
                                     "set_cursor_grab",
                                     "set_cursor_icon",
                                     "set_cursor_position",
                                     "set_cursor_visible",
                                     "set_decorations",
                                     "set_effects",
                                     "set_enabled",
                                     "set_focus",
                                     "set_focusable",
                                     "set_fullscreen",
                                     "set_icon",
                                     "set_ignore_cursor_events",
                                     "set_max_size",
                                     "set_maximizable",
                                     "set_min_size",
                                     "set_minimizable",
                                     "set_overlay_icon",
                                     "set_position",
                                     "set_progress_bar",
                                     "set_resizable",
                                     "set_shadow",
                                     "set_simple_fullscreen",
                                     "set_size",
                                     "set_size_constraints",
                                     "set_skip_taskbar",
                                     "set_theme",
                                     "set_title",
                                     "set_title_bar_style",
                                     "set_visible_on_all_workspaces",
                                     "show",
                                     "start_dragging",
                                     "start_resize_dragging",
                                     "theme",
                                     "title",
                                     "toggle_maximize",
                                     "unmaximize",
                                     "unminimize"};
// Names twenty-six of the seventy-six window commands: all twelve "is_" queries, both positions
// and sizes, the four monitor queries, scale_factor, cursor_position, title, theme,
// get_all_windows and internal_toggle_maximize. No set_ command, show, hide, close, create,
// destroy, minimize, maximize or toggle_maximize has a member.
constexpr Names kWindowDefault[] = {"allow-get-all-windows",
                                    "allow-scale-factor",
                                    "allow-inner-position",
                                    "allow-outer-position",
                                    "allow-inner-size",
                                    "allow-outer-size",
                                    "allow-is-fullscreen",
                                    "allow-is-minimized",
                                    "allow-is-maximized",
                                    "allow-is-focused",
                                    "allow-is-decorated",
                                    "allow-is-resizable",
                                    "allow-is-maximizable",
                                    "allow-is-minimizable",
                                    "allow-is-closable",
                                    "allow-is-visible",
                                    "allow-is-enabled",
                                    "allow-title",
                                    "allow-current-monitor",
                                    "allow-primary-monitor",
                                    "allow-monitor-from-point",
                                    "allow-available-monitors",
                                    "allow-cursor-position",
                                    "allow-theme",
                                    "allow-is-always-on-top",
                                    "allow-internal-toggle-maximize"};

// Deep links of the application's scheme.
constexpr Names kDeepLinkCommands[] = {"get_current", "is_registered", "register", "unregister"};
// Names one of the four deep-link commands, get_current; register, unregister and is_registered
// have no member.
constexpr Names kDeepLinkDefault[] = {"allow-get-current"};

// Desktop notifications.
constexpr Names kNotificationCommands[] = {"batch",
                                           "cancel",
                                           "check_permissions",
                                           "create_channel",
                                           "delete_channel",
                                           "get_active",
                                           "get_pending",
                                           "is_permission_granted",
                                           "list_channels",
                                           "notify",
                                           "permission_state",
                                           "register_action_types",
                                           "register_listener",
                                           "remove_active",
                                           "request_permission",
                                           "show"};
// Names each of the sixteen notification commands once, starting with the permission queries and
// ending with the channel calls.
constexpr Names kNotificationDefault[] = {"allow-is-permission-granted",
                                          "allow-request-permission",
                                          "allow-notify",
                                          "allow-register-action-types",
                                          "allow-register-listener",
                                          "allow-cancel",
                                          "allow-get-pending",
                                          "allow-remove-active",
                                          "allow-get-active",
                                          "allow-check-permissions",
                                          "allow-show",
                                          "allow-batch",
                                          "allow-list-channels",
                                          "allow-delete-channel",
                                          "allow-create-channel",
                                          "allow-permission-state"};

// Opening URLs and files: mail, telephone and web links only.
constexpr Names kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// open_path has no member here. The third member is kDefaultUrlsEntry from permissions.hpp rather
// than an "allow-" name, so it is the only entry in any default set not formed from a listed
// command.
constexpr Names kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir", kDefaultUrlsEntry};
// Four URL patterns, one for each scheme the heading names; the opener's entry is the only one in
// kAllPlugins that passes this fourth argument.
constexpr Names kOpenerUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Child processes.
constexpr Names kShellCommands[] = {"execute", "kill", "open", "spawn", "stdin_write"};
// Names one of the five shell commands, open; execute, kill, spawn and stdin_write have no member.
constexpr Names kShellDefault[] = {"allow-open"};

// Signed updates.
constexpr Names kUpdaterCommands[] = {"check", "download", "download_and_install", "install"};
// Names all four updater commands, checking first and the combined download-and-install call last.
constexpr Names kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install", "allow-download-and-install"};

// Sixteen entries in byte order of plugin key; "core" sorts before "core:app" because it begins
// it, and "deep-link" sorts after "core:window". The "core" entry passes an empty command list
// because its default set names other plugins' sets rather than commands. Only "opener" passes a
// fourth argument.
constexpr PluginData kAllPlugins[] = {
    {"autostart", kAutostartCommands, kAutostartDefault},
    {"core", {}, kCoreDefault},
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"deep-link", kDeepLinkCommands, kDeepLinkDefault},
    {"notification", kNotificationCommands, kNotificationDefault},
    {"opener", kOpenerCommands, kOpenerDefault, kOpenerUrls},
    {"shell", kShellCommands, kShellDefault},
    {"updater", kUpdaterCommands, kUpdaterDefault},
};

}  // namespace

// Returns a view of the namespace-scope constant array, so it allocates nothing and stays valid
// for the whole run.
std::span<const PluginData> plugin_data() { return kAllPlugins; }

}  // namespace dikto::manifest
