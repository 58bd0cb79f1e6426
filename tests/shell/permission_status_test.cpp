// The permission report, the capability summary and the start-up notice on
// every platform the rules know, with injected item states.

#include <gtest/gtest.h>

#include <string>

#include "shell/permission_status.hpp"
#include "support/compact_json.hpp"

namespace dikto::shell {
namespace {

using dikto::testing::compact;

// Item JSON in the compact field order state, actionable, message.
const std::string kMicNeeded = R"({"state":"needs_action","actionable":true,"message":""})";
const std::string kMicGranted = R"({"state":"granted","actionable":false,"message":""})";
// The two actions offered for a microphone that still needs action on Windows: request it, then
// open its settings.
const std::string kMicActions =
    R"([{"kind":"request","permission":"microphone","label":"Allow microphone"},)"
    R"({"kind":"open_settings","permission":"microphone","label":"Microphone settings"}])";
// Ends with the closing brace of the whole report, so it is always appended last to an
// expectation.
const std::string kHotkeys = R"("suggested_hold_hotkey":"Ctrl+Win","suggested_hold_hotkey_display":"Ctrl+Win"})";

// The message is spliced in raw, so it must not contain quotes or backslashes.
std::string na(const std::string& message) {
  return R"({"state":"not_applicable","actionable":false,"message":")" + message + R"("})";
}

TEST(PermissionStatus, WindowsBeforeAndAfterTheMicrophoneIsConfirmed) {
  const std::string items =
      R"("accessibility":)" +
      na("Windows does not need a separate accessibility toggle. Dikto types with the keyboard APIs already "
         "available.") +
      R"(,"input_monitoring":)" + na("Windows does not need Input Monitoring. Hold Ctrl+Win to dictate.") +
      R"(,"notifications":)" + na("") + ",";
  // The second argument decides the microphone state: false gives needs_action with two actions,
  // true gives granted with none. The other three items stay not_applicable and add no steps.
  const auto before = permission_status_for("windows", false);
  EXPECT_EQ(compact(before), R"({"platform":"windows","microphone":)" + kMicNeeded + "," + items +
                                 R"("steps":[{"id":"microphone","number":1,"title":"Microphone",)"
                                 R"("why":"So Dikto can hear you dictate.","state":"needs_action","message":"",)"
                                 R"("required":true,"actions":)" +
                                 kMicActions + "}]," + kHotkeys);
  // Text insertion and the hotkey count as available even though their states are not_applicable.
  // The capability JSON embeds the full status it came from.
  EXPECT_EQ(compact(runtime_capabilities(before)),
            R"({"can_capture_audio":false,"can_text_inject":true,"can_global_hotkey":true,)"
            R"("capture_audio_state":"needs_action","text_inject_state":"not_applicable",)"
            R"("global_hotkey_state":"not_applicable","next_steps":["Run the microphone test first; if it fails, )"
            R"(open microphone settings and retry."],"permission_status":)" +
                compact(before) + "," + kHotkeys);

  const auto after = permission_status_for("windows", true);
  EXPECT_EQ(compact(after), R"({"platform":"windows","microphone":)" + kMicGranted + "," + items +
                                R"("steps":[{"id":"microphone","number":1,"title":"Microphone",)"
                                R"("why":"So Dikto can hear you dictate.","state":"granted","message":"",)"
                                R"("required":true,"actions":[]}],)" +
                                kHotkeys);
  const auto caps = runtime_capabilities(after);
  EXPECT_TRUE(caps.can_capture_audio);
  EXPECT_TRUE(caps.next_steps.empty());
}

TEST(PermissionStatus, LinuxReportsWhetherAMicrophoneExists) {
  // On Linux a microphone in needs_action gets no actions, and the step explains that there is no
  // permission to request.
  const auto status = permission_status_for("linux", false);
  EXPECT_EQ(compact(status),
            R"({"platform":"linux","microphone":)" + kMicNeeded + R"(,"accessibility":)" +
                na("Linux does not need a separate accessibility toggle. Dikto types with the keyboard APIs already "
                   "available.") +
                R"(,"input_monitoring":)" + na("Linux does not need Input Monitoring. Hold Ctrl+Win to dictate.") +
                R"(,"notifications":)" + na("") +
                R"(,"steps":[{"id":"microphone","number":1,"title":"Microphone",)"
                R"("why":"Whether a microphone is available. Linux does not ask for a permission.",)"
                R"("state":"needs_action","message":"","required":true,"actions":[]}],)" +
                kHotkeys);

  // On Wayland the text insertion step appears, whatever the letter case.
  const PermissionItem remote{"needs_action", true, "Allow REMOTE Interaction in the portal"};
  // The arguments are platform, then the microphone, accessibility, input-monitoring and
  // notification items, in the order they appear in the JSON.
  const auto wayland = build_permission_status("linux", {"granted", false, ""}, remote, {"not_applicable", false, ""},
                                               {"not_applicable", false, ""});
  ASSERT_EQ(wayland.steps.size(), 2u);
  EXPECT_EQ(compact(wayland.steps[1]),
            R"({"id":"accessibility","number":2,"title":"Text insertion",)"
            R"("why":"So Dikto can paste dictated text into the app you are using on Wayland.",)"
            R"("state":"needs_action","message":"Allow REMOTE Interaction in the portal","required":true,)"
            R"("actions":[{"kind":"request","permission":"accessibility","label":"Allow remote interaction"}]})");
  const auto caps = runtime_capabilities(wayland);
  EXPECT_FALSE(caps.can_text_inject);
  // The next step is the item's own message, copied word for word.
  EXPECT_EQ(caps.next_steps, std::vector<std::string>{"Allow REMOTE Interaction in the portal"});
  // Not applicable: no step even with the words.
  EXPECT_EQ(build_permission_status("linux", {"granted", false, ""}, {"not_applicable", false, "remote interaction"},
                                    {}, {})
                .steps.size(),
            1u);
}

TEST(PermissionStatus, MacosAndDarwinHaveFourSteps) {
  // Both platform names give the same report apart from the platform field.
  for (const std::string platform : {"macos", "darwin"}) {
    SCOPED_TRACE(platform);
    // Granted steps get no actions; each needs_action step gets a request and an open_settings
    // action for its own permission.
    const auto status = build_permission_status(platform, {"granted", false, ""}, {"needs_action", true, ""},
                                                {"needs_action", true, "Turn on Input Monitoring"},
                                                {"granted", false, ""});
    EXPECT_EQ(
        compact(status),
        R"({"platform":")" + platform + R"(","microphone":)" + kMicGranted +
            R"(,"accessibility":{"state":"needs_action","actionable":true,"message":""},)"
            R"("input_monitoring":{"state":"needs_action","actionable":true,"message":"Turn on Input Monitoring"},)"
            R"("notifications":{"state":"granted","actionable":false,"message":""},"steps":[)"
            R"({"id":"microphone","number":1,"title":"Microphone","why":"So Dikto can hear you dictate.",)"
            R"("state":"granted","message":"","required":true,"actions":[]},)"
            R"({"id":"accessibility","number":2,"title":"Accessibility",)"
            R"("why":"So Dikto can type into the app you are using.","state":"needs_action","message":"",)"
            R"("required":true,"actions":[{"kind":"request","permission":"accessibility",)"
            R"("label":"Allow Accessibility"},{"kind":"open_settings","permission":"accessibility",)"
            R"("label":"Accessibility settings"}]},)"
            R"({"id":"input_monitoring","number":3,"title":"Input Monitoring",)"
            R"("why":"So the dictation shortcut works in other apps.","state":"needs_action",)"
            R"("message":"Turn on Input Monitoring","required":true,"actions":[{"kind":"request",)"
            R"("permission":"input_monitoring","label":"Allow Input Monitoring"},{"kind":"open_settings",)"
            R"("permission":"input_monitoring","label":"Input Monitoring settings"}]},)"
            R"({"id":"notifications","number":4,"title":"Notifications",)"
            R"("why":"So Dikto can warn you when a required permission is still off.","state":"granted",)"
            R"("message":"","required":true,"actions":[]}],)" +
            kHotkeys);
    const auto caps = runtime_capabilities(status);
    EXPECT_TRUE(caps.can_capture_audio);
    EXPECT_FALSE(caps.can_text_inject);
    EXPECT_FALSE(caps.can_global_hotkey);
    // Accessibility has an empty message, so a fixed sentence stands in for it; input monitoring
    // has a message, and that message is used as is.
    EXPECT_EQ(caps.next_steps,
              (std::vector<std::string>{
                  "Enable accessibility/text-control permission so Dikto can insert text into other apps.",
                  "Turn on Input Monitoring"}));
    // "not_applicable" is no step state.
    const auto steps = build_permission_report(platform, {"not_applicable", false, ""}, {}, {}, {});
    EXPECT_EQ(steps[0].state, "needs_action");
  }
}

TEST(MissingPermissions, ByPlatform) {
  // The arguments are platform, microphone, accessibility and input-monitoring states. On Windows
  // nothing is ever missing.
  EXPECT_EQ(missing_permissions("windows", "needs_action", "needs_action", "needs_action"), MissingPermissions{});
  EXPECT_EQ(missing_permissions("linux", "needs_action", "needs_action", "needs_action"),
            (MissingPermissions{true, false, false}));
  EXPECT_EQ(missing_permissions("linux", "granted", "needs_action", "needs_action"), MissingPermissions{});
  EXPECT_EQ(missing_permissions("darwin", "granted", "not_applicable", "granted"),
            (MissingPermissions{false, true, false}));
  // On macOS any state other than granted counts as missing, including not_applicable and unknown
  // text such as x or y.
  EXPECT_EQ(missing_permissions("macos", "x", "granted", "y"), (MissingPermissions{true, false, true}));
}

// Several missing permissions are joined in a fixed order, Input Monitoring, then Accessibility,
// then the microphone, and the hotkey text is inserted as given. Linux has its own wording for a
// missing microphone.
TEST(PermissionNotice, TextsForOneTwoAndThreeNames) {
  const std::string tail = "Open Settings \u2192 Voice Input.";
  const struct {
    MissingPermissions missing;
    std::string platform;
    std::optional<std::string> text;
  } rows[] = {
      {{true, false, false}, "linux", "Dikto didn't find a microphone. " + tail},
      {{true, false, false}, "macos", "Dikto can't hear you until the microphone is allowed. " + tail},
      {{false, true, false}, "macos", "Dikto can't type into other apps until Accessibility is on. " + tail},
      {{false, false, true}, "macos", "Hold Ctrl+Option does nothing until Input Monitoring is on. " + tail},
      {{true, true, false}, "macos", "Dikto needs Accessibility and the microphone. " + tail},
      {{true, false, true}, "darwin", "Dikto needs Input Monitoring and the microphone. " + tail},
      {{true, true, true}, "macos", "Dikto needs Input Monitoring, Accessibility, and the microphone. " + tail},
      {{}, "macos", std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(permission_notice_message(true, true, "Ctrl+Option", r.platform, r.missing), r.text);
  }
  // If either of the first two arguments is false, there is no notice whatever is missing.
  EXPECT_EQ(permission_notice_message(false, true, "Ctrl+Win", "linux", {true, false, false}), std::nullopt);
  EXPECT_EQ(permission_notice_message(true, false, "Ctrl+Win", "linux", {true, false, false}), std::nullopt);
}

// A known permission with no settings page is a success holding nullopt; an unknown one is an
// error naming it, on every platform.
TEST(SettingsUri, PagesAndUnknownNames) {
  using Page = Result<std::optional<std::string>>;
  EXPECT_EQ(settings_uri("windows", "microphone"), Page(std::optional<std::string>("ms-settings:privacy-microphone")));
  EXPECT_EQ(settings_uri("windows", "accessibility"), Page(std::nullopt));
  EXPECT_EQ(settings_uri("linux", "microphone"), Page(std::nullopt));
  EXPECT_EQ(settings_uri("darwin", "input_monitoring"),
            Page(std::optional<std::string>("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent")));
  EXPECT_EQ(settings_uri("macos", "notifications"),
            Page(std::optional<std::string>(
                "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=io.dikto.app")));
  for (const char* platform : {"windows", "linux", "macos"}) {
    const auto unknown = settings_uri(platform, "camera");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Unknown permission: camera");
  }
}

}  // namespace
}  // namespace dikto::shell
