#pragma once
// The permission report: which operating-system permissions dictation needs on
// a platform ("windows", "macos"/"darwin", "linux"), whether each is granted
// and how to fix it; the capability summary built from it, the start-up notice
// text and the settings pages. The rules take the platform name; this build
// reports "linux", where the one step is "a microphone is available".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::json {
class Writer;
}
namespace dikto::state {
struct AppState;
}

namespace dikto::shell {

// Permission states.
inline constexpr std::string_view kGranted = "granted";
inline constexpr std::string_view kNeedsAction = "needs_action";
inline constexpr std::string_view kNotApplicable = "not_applicable";

// The hold hotkey the report suggests.
inline constexpr std::string_view kSuggestedHoldHotkey = "Ctrl+Win";

struct PermissionItem {
  std::string state;
  bool actionable = false;
  std::string message;
  bool operator==(const PermissionItem&) const = default;
};

struct PermissionAction {
  std::string kind;  // "request" or "open_settings"
  std::string permission;
  std::string label;
  bool operator==(const PermissionAction&) const = default;
};

struct PermissionStep {
  std::string id;
  std::uint32_t number = 0;
  std::string title;
  std::string why;
  std::string state;  // "granted" or "needs_action"
  std::string message;
  bool required = true;
  std::vector<PermissionAction> actions;
  bool operator==(const PermissionStep&) const = default;
};

struct PermissionStatus {
  std::string platform;
  PermissionItem microphone;
  PermissionItem accessibility;
  PermissionItem input_monitoring;
  PermissionItem notifications;
  std::vector<PermissionStep> steps;
  std::string suggested_hold_hotkey{kSuggestedHoldHotkey};
  std::string suggested_hold_hotkey_display{kSuggestedHoldHotkey};
  bool operator==(const PermissionStatus&) const = default;
};

struct RuntimeCapabilities {
  bool can_capture_audio = false;
  bool can_text_inject = false;
  bool can_global_hotkey = false;
  std::string capture_audio_state;
  std::string text_inject_state;
  std::string global_hotkey_state;
  std::vector<std::string> next_steps;
  PermissionStatus permission_status;
  std::string suggested_hold_hotkey;
  std::string suggested_hold_hotkey_display;
};

struct MissingPermissions {
  bool microphone = false;
  bool accessibility = false;
  bool input_monitoring = false;
  bool any() const { return microphone || accessibility || input_monitoring; }
  bool operator==(const MissingPermissions&) const = default;
};

// The ordered steps of the report over the four items.
std::vector<PermissionStep> build_permission_report(std::string_view platform, const PermissionItem& microphone,
                                                    const PermissionItem& accessibility,
                                                    const PermissionItem& input_monitoring,
                                                    const PermissionItem& notifications);

// The whole status over items of any platform (the steps built from them).
PermissionStatus build_permission_status(std::string platform, PermissionItem microphone,
                                         PermissionItem accessibility, PermissionItem input_monitoring,
                                         PermissionItem notifications);

// The status this program reports on `platform` ("windows" or "linux"): the
// microphone item from `microphone_granted`, the others not applicable.
PermissionStatus permission_status_for(std::string_view platform, bool microphone_granted);

// Whether a microphone can be used. On Linux: at least one input device is
// listed (through a try-lock of the capture); without a listing (`may_list`
// false, or the capture busy) the last listing's answer counts (the state's
// `last_microphone_listing`), and before any listing an earlier device choice
// (`MICROPHONE_CONFIRMED`). Elsewhere: an earlier listing or device choice
// succeeded (`MICROPHONE_CONFIRMED`).
bool microphone_granted(state::AppState& state, std::string_view platform, bool may_list = true);

// get_permission_status of the running program. The tray's refresh, which
// must not wait for the device layer, passes `may_list` false.
PermissionStatus get_permission_status(state::AppState& state, std::string_view platform, bool may_list = true);

RuntimeCapabilities runtime_capabilities(const PermissionStatus& status);

MissingPermissions missing_permissions(std::string_view platform, std::string_view microphone,
                                       std::string_view accessibility, std::string_view input_monitoring);
MissingPermissions missing_permissions(const PermissionStatus& status);

// The start-up notice, only when onboarding is complete, dictation is enabled
// and something is missing.
std::optional<std::string> permission_notice_message(bool onboarding_complete, bool dictation_enabled,
                                                     std::string_view hold_hotkey_display, std::string_view platform,
                                                     const MissingPermissions& missing);

// The settings page of a permission, if the platform has one. Error:
// "Unknown permission: " + the name.
Result<std::optional<std::string>> settings_uri(std::string_view platform, std::string_view permission);

// The bundle identifier that completes the notification settings address.
inline constexpr std::string_view kBundleIdentifier = "io.dikto.app";

// Compact JSON forms (keys in field order).
void write_json(json::Writer& w, const PermissionItem& item);
void write_json(json::Writer& w, const PermissionAction& action);
void write_json(json::Writer& w, const PermissionStep& step);
void write_json(json::Writer& w, const PermissionStatus& status);
void write_json(json::Writer& w, const RuntimeCapabilities& caps);

}  // namespace dikto::shell
