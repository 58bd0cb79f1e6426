/*
 * Builds the permission report for a platform, and the forms derived from it: the capability
 * summary, the missing permissions, the start-up notice and the settings-page addresses. For the
 * running program, get_permission_status asks microphone_granted for the one real answer.
 * permission_status_for wraps that answer with not-applicable items for the other three
 * permissions, and build_permission_status adds the ordered steps from build_permission_report.
 * runtime_capabilities and missing_permissions only read a finished status. The write_json
 * overloads serialise each type, nesting actions in steps, steps and items in the status, and the
 * status in the capabilities. On Linux the microphone answer is cached between calls in the
 * state's last_microphone_listing.
 */
#include "shell/permission_status.hpp"

#include <algorithm>
#include <atomic>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"

namespace dikto::shell {
namespace {

// Both spellings count as macOS, so callers may pass either, and every macOS rule in this file
// goes through this test.
bool is_macos(std::string_view platform) { return platform == "macos" || platform == "darwin"; }

PermissionAction action(std::string_view kind, std::string_view permission, std::string_view label) {
  return {std::string(kind), std::string(permission), std::string(label)};
}

// The usual pair for a permission: a "request" action first, then an "open_settings" action, both
// naming the same permission.
std::vector<PermissionAction> request_and_settings_actions(std::string_view permission, std::string_view request,
                                                           std::string_view settings) {
  return {action("request", permission, request), action("open_settings", permission, settings)};
}

// The step's state collapses to two values: only kGranted stays granted, so both needs_action and
// not_applicable become "needs_action". For example, a microphone item in state "needs_action"
// gives a "needs_action" step that keeps its actions. A granted item gives a step with no actions.
// Every step built here is marked required.
PermissionStep step(std::string_view id, std::uint32_t number, std::string_view title, std::string_view why,
                    const PermissionItem& item, std::vector<PermissionAction> actions_when_needed) {
  const bool granted = item.state == kGranted;
  return {std::string(id),
          number,
          std::string(title),
          std::string(why),
          std::string(granted ? kGranted : kNeedsAction),
          item.message,
          true,
          granted ? std::vector<PermissionAction>{} : std::move(actions_when_needed)};
}

// A not-applicable item is never actionable; its message says why the permission does not apply.
PermissionItem not_applicable(std::string message) { return {std::string(kNotApplicable), false, std::move(message)}; }

// The tail appended to every start-up notice from permission_notice_message.
constexpr std::string_view kOpenSettings = "Open Settings \u2192 Voice Input.";

void write_strings(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

// Each element is written by the write_json overload for T, so T must be PermissionAction or
// PermissionStep, or another type with such an overload.
template <class T>
void write_list(json::Writer& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_json(w, item);
  w.end_array();
}

}  // namespace

// The steps come in a fixed order. Windows and unknown platforms get only the microphone step.
// Linux gets the microphone step, plus text insertion as step 2 only under the condition below.
// macOS gets four steps, numbered 1 to 4.
std::vector<PermissionStep> build_permission_report(std::string_view platform, const PermissionItem& microphone,
                                                    const PermissionItem& accessibility,
                                                    const PermissionItem& input_monitoring,
                                                    const PermissionItem& notifications) {
  const bool on_linux = platform == "linux";
  const bool macos = is_macos(platform);
  std::vector<PermissionStep> steps;
  // Only macOS and Windows attach request and settings actions to the microphone step; on Linux
  // and other platforms it has none.
  steps.push_back(step("microphone", 1, "Microphone",
                       on_linux ? "Whether a microphone is available. Linux does not ask for a permission."
                             : "So Dikto can hear you dictate.",
                       microphone,
                       macos || platform == "windows"
                           ? request_and_settings_actions("microphone", "Allow microphone", "Microphone settings")
                           : std::vector<PermissionAction>{}));
  // A Linux accessibility step appears only when the item applies and its message mentions "remote
  // interaction" in any letter case. Its single action is a request with no settings page.
  if (on_linux) {
    if (accessibility.state != kNotApplicable &&
        text::to_lower(accessibility.message).find("remote interaction") != std::string::npos) {
      steps.push_back(step("accessibility", 2, "Text insertion",
                           "So Dikto can paste dictated text into the app you are using on Wayland.", accessibility,
                           {action("request", "accessibility", "Allow remote interaction")}));
    }
    return steps;
  }
  if (!macos) return steps;
  steps.push_back(step("accessibility", 2, "Accessibility", "So Dikto can type into the app you are using.",
                       accessibility,
                       request_and_settings_actions("accessibility", "Allow Accessibility", "Accessibility settings")));
  steps.push_back(step("input_monitoring", 3, "Input Monitoring", "So the dictation shortcut works in other apps.",
                       input_monitoring,
                       request_and_settings_actions("input_monitoring", "Allow Input Monitoring",
                                                    "Input Monitoring settings")));
  steps.push_back(step("notifications", 4, "Notifications",
                       "So Dikto can warn you when a required permission is still off.", notifications,
                       request_and_settings_actions("notifications", "Allow Notifications", "Notifications settings")));
  return steps;
}

// The steps are built before the items are moved into the status, because build_permission_report
// reads the items; moving them first would leave them empty.
PermissionStatus build_permission_status(std::string platform, PermissionItem microphone,
                                         PermissionItem accessibility, PermissionItem input_monitoring,
                                         PermissionItem notifications) {
  PermissionStatus status;
  status.steps = build_permission_report(platform, microphone, accessibility, input_monitoring, notifications);
  status.platform = std::move(platform);
  status.microphone = std::move(microphone);
  status.accessibility = std::move(accessibility);
  status.input_monitoring = std::move(input_monitoring);
  status.notifications = std::move(notifications);
  return status;
}

// Any platform other than "windows" is named "Linux" in the messages. The microphone item is
// actionable exactly when it is not granted, and its message is empty.
PermissionStatus permission_status_for(std::string_view platform, bool microphone_granted) {
  const std::string system = platform == "windows" ? "Windows" : "Linux";
  return build_permission_status(
      std::string(platform),
      {std::string(microphone_granted ? kGranted : kNeedsAction), !microphone_granted, ""},
      not_applicable(system +
                     " does not need a separate accessibility toggle. Dikto types with the keyboard APIs already "
                     "available."),
      not_applicable(system + " does not need Input Monitoring. Hold " + std::string(kSuggestedHoldHotkey) +
                     " to dictate."),
      not_applicable(""));
}

// On Linux a fresh listing decides when one can be made. Otherwise a cached listing result
// decides, and failing that the global MICROPHONE_CONFIRMED flag, which is the only source on
// other platforms.
bool microphone_granted(state::AppState& state, std::string_view platform, bool may_list) {
  if (platform == "linux") {
    if (may_list) {
      // try_lock keeps this call from waiting on a capture that is in use; a busy capture falls
      // through to the cached answer below.
      if (auto capture = state.audio_capture->try_lock()) {
        auto listed = audio::device::list_input_devices((*capture)->devices());
        // A failed listing counts as no microphone, the same as an empty one, and either result is
        // cached as 0.
        const bool found = listed && !listed->empty();
        state.last_microphone_listing->store(found ? 1 : 0);
        return found;
      }
    }
    // A negative cached value is read as "no listing yet", which leaves the answer to
    // MICROPHONE_CONFIRMED.
    if (const int last = state.last_microphone_listing->load(); last >= 0) return last == 1;
  }
  return audio::device::MICROPHONE_CONFIRMED.load();
}

PermissionStatus get_permission_status(state::AppState& state, std::string_view platform, bool may_list) {
  return permission_status_for(platform, microphone_granted(state, platform, may_list));
}

// Each can_* flag is true unless the item needs action, so not_applicable counts as capable. For
// example, Windows with a granted microphone gives three true flags and no next steps. Next steps
// follow the order microphone, accessibility, input monitoring, and notifications never add one.
RuntimeCapabilities runtime_capabilities(const PermissionStatus& status) {
  RuntimeCapabilities caps;
  caps.can_capture_audio = status.microphone.state != kNeedsAction;
  caps.can_text_inject = status.accessibility.state != kNeedsAction;
  caps.can_global_hotkey = status.input_monitoring.state != kNeedsAction;
  caps.capture_audio_state = status.microphone.state;
  caps.text_inject_state = status.accessibility.state;
  caps.global_hotkey_state = status.input_monitoring.state;
  if (status.microphone.actionable) {
    caps.next_steps.emplace_back("Run the microphone test first; if it fails, open microphone settings and retry.");
  }
  // An item's own message takes the place of the generic hint when it is non-empty.
  if (status.accessibility.actionable) {
    caps.next_steps.push_back(!status.accessibility.message.empty()
                                  ? status.accessibility.message
                                  : "Enable accessibility/text-control permission so Dikto can insert text into "
                                    "other apps.");
  }
  if (status.input_monitoring.actionable) {
    caps.next_steps.push_back(!status.input_monitoring.message.empty()
                                  ? status.input_monitoring.message
                                  : "Allow the dictation shortcut permission so hold-to-dictate works in other apps.");
  }
  caps.permission_status = status;
  caps.suggested_hold_hotkey = status.suggested_hold_hotkey;
  caps.suggested_hold_hotkey_display = status.suggested_hold_hotkey_display;
  return caps;
}

// On macOS each of the three items that is not granted is missing, so not_applicable also counts.
// On Linux only the microphone can be missing, and every other platform reports nothing missing.
// Notifications are never checked.
MissingPermissions missing_permissions(std::string_view platform, std::string_view microphone,
                                       std::string_view accessibility, std::string_view input_monitoring) {
  if (is_macos(platform)) {
    return {microphone != kGranted, accessibility != kGranted, input_monitoring != kGranted};
  }
  if (platform == "linux") return {microphone != kGranted, false, false};
  return {};
}

MissingPermissions missing_permissions(const PermissionStatus& status) {
  return missing_permissions(status.platform, status.microphone.state, status.accessibility.state,
                             status.input_monitoring.state);
}

// Names are gathered in a fixed order: Input Monitoring, Accessibility, then the microphone. For
// example, with Accessibility and the microphone missing, the notice is "Dikto needs Accessibility
// and the microphone. Open Settings → Voice Input." With all three missing, the list uses a serial
// comma.
std::optional<std::string> permission_notice_message(bool onboarding_complete, bool dictation_enabled,
                                                     std::string_view hold_hotkey_display, std::string_view platform,
                                                     const MissingPermissions& missing) {
  if (!onboarding_complete || !dictation_enabled || !missing.any()) return std::nullopt;
  std::vector<std::string_view> names;
  if (missing.input_monitoring) names.emplace_back("Input Monitoring");
  if (missing.accessibility) names.emplace_back("Accessibility");
  if (missing.microphone) names.emplace_back("the microphone");
  const std::string tail(kOpenSettings);
  // A single missing permission gets its own sentence. On Linux a missing microphone means none
  // was found, not that one was refused.
  if (names.size() == 1) {
    if (names[0] == "Accessibility") return "Dikto can't type into other apps until Accessibility is on. " + tail;
    if (names[0] == "the microphone") {
      return platform == "linux" ? "Dikto didn't find a microphone. " + tail
                                 : "Dikto can't hear you until the microphone is allowed. " + tail;
    }
    // The only name left here is Input Monitoring, and the message quotes the caller's hotkey
    // display text.
    return "Hold " + std::string(hold_hotkey_display) + " does nothing until Input Monitoring is on. " + tail;
  }
  // With two names, each is at most one of the three, so the text never repeats one.
  if (names.size() == 2) return "Dikto needs " + std::string(names[0]) + " and " + std::string(names[1]) + ". " + tail;
  return "Dikto needs " + std::string(names[0]) + ", " + std::string(names[1]) + ", and " + std::string(names[2]) +
         ". " + tail;
}

// The name is checked before the platform, so an unknown permission fails on every platform. Known
// names without a page succeed with an empty optional.
Result<std::optional<std::string>> settings_uri(std::string_view platform, std::string_view permission) {
  constexpr std::string_view kKnown[] = {"microphone", "accessibility", "input_monitoring", "notifications"};
  if (std::ranges::find(kKnown, permission) == std::end(kKnown)) {
    return fail("Unknown permission: " + std::string(permission));
  }
  // Windows has a page only for the microphone; its other permissions return none.
  if (platform == "windows") {
    if (permission == "microphone") return std::optional<std::string>("ms-settings:privacy-microphone");
    return std::optional<std::string>();
  }
  if (is_macos(platform)) {
    // On macOS the three privacy permissions share the security pane and differ only by the anchor
    // after "Privacy_". Notifications use a separate address ending in the bundle identifier.
    constexpr std::string_view kSecurity = "x-apple.systempreferences:com.apple.preference.security?Privacy_";
    if (permission == "microphone") return std::optional<std::string>(std::string(kSecurity) + "Microphone");
    if (permission == "accessibility") return std::optional<std::string>(std::string(kSecurity) + "Accessibility");
    if (permission == "input_monitoring") return std::optional<std::string>(std::string(kSecurity) + "ListenEvent");
    return std::optional<std::string>("x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=" +
                                      std::string(kBundleIdentifier));
  }
  return std::optional<std::string>();
}

void write_json(json::Writer& w, const PermissionItem& item) {
  w.begin_object();
  w.key("state");
  w.string(item.state);
  w.key("actionable");
  w.boolean(item.actionable);
  w.key("message");
  w.string(item.message);
  w.end_object();
}

void write_json(json::Writer& w, const PermissionAction& action) {
  w.begin_object();
  w.key("kind");
  w.string(action.kind);
  w.key("permission");
  w.string(action.permission);
  w.key("label");
  w.string(action.label);
  w.end_object();
}

// The step number is written as an unsigned integer, and its actions are written as a nested
// array.
void write_json(json::Writer& w, const PermissionStep& step) {
  w.begin_object();
  w.key("id");
  w.string(step.id);
  w.key("number");
  w.unsigned_integer(step.number);
  w.key("title");
  w.string(step.title);
  w.key("why");
  w.string(step.why);
  w.key("state");
  w.string(step.state);
  w.key("message");
  w.string(step.message);
  w.key("required");
  w.boolean(step.required);
  w.key("actions");
  write_list(w, step.actions);
  w.end_object();
}

// The status nests all four items and then its steps, and it ends with the two hotkey strings.
void write_json(json::Writer& w, const PermissionStatus& status) {
  w.begin_object();
  w.key("platform");
  w.string(status.platform);
  w.key("microphone");
  write_json(w, status.microphone);
  w.key("accessibility");
  write_json(w, status.accessibility);
  w.key("input_monitoring");
  write_json(w, status.input_monitoring);
  w.key("notifications");
  write_json(w, status.notifications);
  w.key("steps");
  write_list(w, status.steps);
  w.key("suggested_hold_hotkey");
  w.string(status.suggested_hold_hotkey);
  w.key("suggested_hold_hotkey_display");
  w.string(status.suggested_hold_hotkey_display);
  w.end_object();
}

// The full status is nested inside the capabilities, so the hotkey strings appear both at the top
// level and inside permission_status.
void write_json(json::Writer& w, const RuntimeCapabilities& caps) {
  w.begin_object();
  w.key("can_capture_audio");
  w.boolean(caps.can_capture_audio);
  w.key("can_text_inject");
  w.boolean(caps.can_text_inject);
  w.key("can_global_hotkey");
  w.boolean(caps.can_global_hotkey);
  w.key("capture_audio_state");
  w.string(caps.capture_audio_state);
  w.key("text_inject_state");
  w.string(caps.text_inject_state);
  w.key("global_hotkey_state");
  w.string(caps.global_hotkey_state);
  w.key("next_steps");
  write_strings(w, caps.next_steps);
  w.key("permission_status");
  write_json(w, caps.permission_status);
  w.key("suggested_hold_hotkey");
  w.string(caps.suggested_hold_hotkey);
  w.key("suggested_hold_hotkey_display");
  w.string(caps.suggested_hold_hotkey_display);
  w.end_object();
}

}  // namespace dikto::shell
