// Varied settings records written by both writers read back equal, through
// the text reader and through the parsed-value reader, except for the members
// that are never written.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "config/codec/app_config_codec.hpp"
#include "config/codec/app_config_values.hpp"
#include "config/codec/records.hpp"
#include "config/settings_samples.hpp"

namespace dikto::config {
namespace {

using testing::as_read_back;
using testing::Gen;

// Sixty seeded records go through each writer and each reader. Every result is compared with
// as_read_back(original) rather than with the original, because as_read_back resets the members
// that no writer emits.
TEST(SettingsRoundTrip, BothWritersReadBackByEveryReader) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    // Failures are tagged with the seed, and Gen(seed) rebuilds the same record, so a failing case
    // can be reproduced.
    SCOPED_TRACE(seed);
    const AppConfig original = Gen(seed).config();
    const AppConfig expected = as_read_back(original);
    for (auto serialize : {&serialize_app_config_pretty, &serialize_app_config_compact}) {
      std::string text;
      serialize(original, text);
      auto from_text = parse_app_config_json(text);
      // The ASSERT ends the test on a failed read, so the missing value is never dereferenced. The
      // message shows the reader's error followed by the text that was written.
      ASSERT_TRUE(from_text.has_value()) << from_text.error() << "\n" << text;
      EXPECT_TRUE(*from_text == expected) << text;
      auto from_value = deserialize_app_config_from_value(nlohmann::json::parse(text));
      ASSERT_TRUE(from_value.has_value()) << from_value.error();
      EXPECT_TRUE(*from_value == expected);
    }
  }
}

TEST(SettingsRoundTrip, ModesAndCommandsAsSingleItems) {
  Gen gen(7);
  for (int i = 0; i < 40; ++i) {
    const DictationMode mode = gen.mode();
    std::string text;
    serialize_dictation_mode_compact(mode, text);
    // The appended space and newline check that whitespace after the item is accepted as the end
    // of the text.
    auto back = json::read_whole_text<DictationModeCodec>(text + " \n");
    ASSERT_TRUE(back.has_value()) << back.error();
    // A mode whose voice model inherits reads back as an empty ModeModelRef; any other voice model
    // reads back unchanged.
    EXPECT_EQ(back->voice_model, is_inherit_model_ref(mode.voice_model) ? ModeModelRef{} : mode.voice_model);
    EXPECT_EQ(back->context, mode.context);
    EXPECT_EQ(back->auto_activate_rules, mode.auto_activate_rules);

    const VoiceCommandItem command = gen.command();
    std::string item;
    serialize_voice_command_item_pretty(command, item);
    EXPECT_EQ(json::read_whole_text<VoiceCommandItemCodec>(item), command);
    EXPECT_EQ(VoiceCommandItemCodec::read_value(nlohmann::json::parse(item), {}), command);
    // Only the first 19 characters of the error are compared, so anything the message adds after
    // that prefix is not checked.
    EXPECT_EQ(json::read_whole_text<VoiceCommandItemCodec>(item + " x").error().substr(0, 19), "trailing characters");
  }
}

}  // namespace
}  // namespace dikto::config
