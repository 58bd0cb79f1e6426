// The rules a saved settings record goes through: the record prepared for
// storing and what it takes over from the stored settings.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "config/settings_save.hpp"

namespace dikto::config {
namespace {

TEST(PrepareSettingsRecord, DeviceRevisionDirtyFlagAndPillScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in, out;
  } scales[] = {{nan, 1.0}, {inf, 1.0}, {-inf, 1.0}, {2.0, 1.5}, {0.5, 0.75}, {1.2, 1.2}, {0.75, 0.75}};
  for (const auto& s : scales) {
    AppConfig in;
    in.pill_scale = s.in;
    EXPECT_EQ(prepare_settings_record(in, std::nullopt, {}).pill_scale, s.out) << s.in;
  }

  AppConfig in;
  in.audio_device = " device_1 ";
  in.user_email = "kept@example.org";
  in.config_version = 3;
  const AppConfig out = prepare_settings_record(in, "device_1", time::Instant{1'700'000'000, 0});
  EXPECT_EQ(out.audio_device, "device_1");
  // Preparing a record always marks it for sync here, whatever the input.
  EXPECT_TRUE(out.sync_config_dirty);
  // The instant {seconds, nanoseconds} is written with a +00:00 offset. Whole seconds give no
  // fraction, while 120'000'000 ns gives ".120", three digits of milliseconds.
  EXPECT_EQ(out.sync_settings_rev, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(out.user_email, "kept@example.org");
  EXPECT_EQ(out.config_version, 3u);
  EXPECT_EQ(prepare_settings_record(in, std::nullopt, time::Instant{1'700'000'000, 120'000'000}).sync_settings_rev,
            "2023-11-14T22:13:20.120+00:00");
  EXPECT_FALSE(prepare_settings_record(in, std::nullopt, {}).audio_device.has_value());
}

// Builds a command with only id and enabled set; every other member keeps its default.
config::VoiceCommandItem command(std::string id, bool enabled) {
  config::VoiceCommandItem item;
  item.id = std::move(id);
  item.enabled = enabled;
  return item;
}

// Stored provider keys are added when the record lacks them, but the one whose value is only
// spaces is not carried over; the record's own value wins for a shared key. The window size always
// comes from the stored settings. last_update_check_ms is taken over from the default, yet the
// record's own 7 is kept on the second merge.
TEST(MergePreviousSettings, TakesOverWhatTheFrontEndCannotChange) {
  AppConfig previous;
  previous.provider_keys = {{"groq", "gsk-1"}, {"openai", "sk-2"}, {"blank", "  "}, {"deepgram", "dg"}};
  previous.window_width = 1200.5;
  previous.window_height = 800;
  previous.last_update_check_ms = 42;
  AppConfig record;
  record.provider_keys = {{"deepgram", "dg-new"}};
  record.window_width = 10;
  merge_previous_settings(record, previous);
  EXPECT_EQ(record.provider_keys, (config::StringMap{{"deepgram", "dg-new"}, {"groq", "gsk-1"}, {"openai", "sk-2"}}));
  EXPECT_EQ(record.window_width, 1200.5);
  EXPECT_EQ(record.window_height, 800);
  EXPECT_EQ(record.last_update_check_ms, 42u);
  record.last_update_check_ms = 7;
  merge_previous_settings(record, previous);
  EXPECT_EQ(record.last_update_check_ms, 7u);
}

// Carry-over happens for a record whose command list and removed-builtin list are both empty. In
// that case the commands, the removed ids and the pending deletes are all taken from the stored
// settings. A non-empty removed list alone blocks it, leaving the command list empty.
TEST(MergePreviousSettings, CommandListCarryOver) {
  AppConfig previous;
  previous.commands = {command("cmd-1", true)};
  previous.removed_builtin_command_ids = {"builtin-x"};
  previous.sync_pending_command_deletes = {"cmd-0"};

  AppConfig empty;
  merge_previous_settings(empty, previous);
  EXPECT_EQ(empty.commands.size(), 1u);
  EXPECT_EQ(empty.removed_builtin_command_ids, previous.removed_builtin_command_ids);
  EXPECT_EQ(empty.sync_pending_command_deletes, previous.sync_pending_command_deletes);

  AppConfig removed;
  removed.removed_builtin_command_ids = {"builtin-y"};
  merge_previous_settings(removed, previous);
  EXPECT_TRUE(removed.commands.empty());
  EXPECT_EQ(removed.removed_builtin_command_ids, std::vector<std::string>{"builtin-y"});
}

// Each of the two built-in ids is paired with a setting: press-enter with
// voice_capture_press_enter, quick-edits with formatting.voice_commands. If only the setting
// changed from the stored one, the command's enabled flag follows it. Otherwise the setting
// follows the incoming command, and without that command the setting is kept as received.
TEST(MergePreviousSettings, BuiltinCommandSwitchesFollowTheirSettings) {
  const struct Row {
    const char* name;
    std::optional<bool> stored_command;    // none: absent from the stored list
    bool stored_setting;
    std::optional<bool> incoming_command;  // none: absent from the incoming list
    bool incoming_setting;
    bool want_command, want_setting;
  } rows[] = {
      {"setting turned off, command kept: command follows", true, true, true, false, false, false},
      {"setting turned on, command kept: command follows", false, false, false, true, true, true},
      {"both turned off: setting follows command", true, true, false, false, false, false},
      {"only the command changed: setting follows", true, true, false, true, false, false},
      {"nothing changed", true, true, true, true, true, true},
      {"command new to the stored list: setting follows", std::nullopt, true, false, true, false, false},
      {"command absent from the record: setting as received", true, true, std::nullopt, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* id : {"builtin-press-enter", "builtin-quick-edits"}) {
      SCOPED_TRACE(id);
      const bool press_enter = std::string_view(id) == "builtin-press-enter";
      // Choosing the member by id lets one table of rows test both built-in pairs.
      const auto set = [press_enter](AppConfig& c, bool v) {
        (press_enter ? c.voice_capture_press_enter : c.formatting.voice_commands) = v;
      };
      const auto get = [press_enter](const AppConfig& c) {
        return press_enter ? c.voice_capture_press_enter : c.formatting.voice_commands;
      };
      AppConfig previous, record;
      // The shared cmd-1 keeps both lists non-empty, so the merge compares them instead of copying
      // the stored list.
      previous.commands = {command("cmd-1", true)};
      record.commands = {command("cmd-1", true)};
      if (r.stored_command) previous.commands.push_back(command(id, *r.stored_command));
      if (r.incoming_command) record.commands.push_back(command(id, *r.incoming_command));
      set(previous, r.stored_setting);
      set(record, r.incoming_setting);
      merge_previous_settings(record, previous);
      EXPECT_EQ(get(record), r.want_setting);
      if (r.incoming_command) {
        // back() is the built-in command, since it was pushed after cmd-1.
        EXPECT_EQ(record.commands.back().enabled, r.want_command);
      }
    }
  }
}

// A changed update channel drops the incoming pending version. With an unchanged channel, a record
// that has no pending version takes the stored one.
TEST(MergePreviousSettings, PendingUpdateAndInterfaceLanguage) {
  AppConfig previous;
  previous.pending_update_version = "1.2.0";
  previous.update_channel = config::UpdateChannel::stable;

  AppConfig changed;
  changed.update_channel = config::UpdateChannel::beta;
  changed.pending_update_version = "1.3.0-beta.1";
  merge_previous_settings(changed, previous);
  EXPECT_FALSE(changed.pending_update_version.has_value());

  AppConfig same;
  merge_previous_settings(same, previous);
  EXPECT_EQ(same.pending_update_version, "1.2.0");

  // An incoming " FR " is kept as "fr". An incoming "de" ends up as whatever the stored value was,
  // whether text, null or absent. An incoming null or absence is kept over the stored "es".
  const struct {
    config::OptionalUiLocale incoming, stored, want;
  } locales[] = {
      {std::optional<std::string>(" FR "), std::nullopt, std::optional<std::string>("fr")},
      {std::optional<std::string>("de"), std::optional<std::string>("es"), std::optional<std::string>("es")},
      {std::optional<std::string>("de"), std::nullopt, std::nullopt},
      {std::optional<std::string>("de"), std::optional<std::string>(), std::optional<std::string>()},
      {std::optional<std::string>(), std::optional<std::string>("es"), std::optional<std::string>()},
      {std::nullopt, std::optional<std::string>("es"), std::nullopt},
  };
  for (const auto& l : locales) {
    AppConfig record, stored;
    record.ui_locale = l.incoming;
    stored.ui_locale = l.stored;
    merge_previous_settings(record, stored);
    EXPECT_EQ(record.ui_locale, l.want);
  }
}

}  // namespace
}  // namespace dikto::config
