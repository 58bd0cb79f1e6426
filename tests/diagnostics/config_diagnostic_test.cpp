// The JSON form of the analysis of config.json against golden texts.

#include "diagnostics/config_diagnostic.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/log_capture.hpp"
#include "diagnostics/redact.hpp"
#include "support/temp_dir.hpp"

namespace dikto::diagnostics {
namespace {

TEST(ConfigDiagnostic, JsonForm) {
  const std::string nasty = "a\"b\\c\n\x01/é";
  const std::string escaped = R"("a\"b\\c\n\u0001/é")";
  // Designated initializers leave the other fields defaulted: absent hotkeys serialize as null,
  // booleans as false and lists as [].
  const struct {
    const char* name;
    std::string body;
    std::string golden;
  } cases[] = {
      {"empty diagnostic", serialize_config_diagnostic({.config_path = "C:\\d\\config.json",
                                                         .recording_mode = "Hold"}),
       R"({"config_path":"C:\\d\\config.json","config_exists":false,"hotkey":null,"toggle_hotkey":null,)"
       R"("dictation_enabled":false,"recording_mode":"Hold","parsing_errors":[],"warnings":[],"recommendations":[]})"},
      {"diagnostic", serialize_config_diagnostic({"p", true, "Ctrl+Win", "F9", true, "Toggle", {nasty},
                                                   {"w1", "w2"}, {"r"}}),
       R"({"config_path":"p","config_exists":true,"hotkey":"Ctrl+Win","toggle_hotkey":"F9",)"
       R"("dictation_enabled":true,"recording_mode":"Toggle","parsing_errors":[)" + escaped +
           R"(],"warnings":["w1","w2"],"recommendations":["r"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each golden text fixes the key order as well as the escaping.
    EXPECT_EQ(c.body, c.golden);
  }
}

// Messages the analyzer is expected to produce word for word; several cases share them.
const std::string kDisabled = "Dictation is disabled in config — hotkeys will not start recording.";
const std::string kEnable = "Enable dictation in Settings or set dictation_enabled to true.";
const std::string kNoHotkey = "No hold or toggle hotkey is configured.";
const std::string kConfigure = "Configure at least one dictation hotkey in Settings.";
// Expected only for a hold hotkey with a Windows-key part, written as Win, META or LWin in any
// case.
const std::string kWinKey =
    "This hotkey uses the Windows key — ensure Group Policy / registry is not blocking it (e.g. NoWinKeys).";
const std::string kBothNoHold = "Recording mode is Both (default) but no hold hotkey is set.";
const std::string kBothNoToggle = "Recording mode is Both (default) but no toggle hotkey is set.";

TEST(ConfigAnalyzer, FindingsOfTheFourKeys) {
  dikto::testing::TempDir dir;
  using Strings = std::vector<std::string>;
  // An empty object reads as mode Both and gives all four warnings. A hotkey that splits on + into
  // fewer than two parts warns, while Ctrl+ counts as two parts. A numeric mode reads as Unknown
  // and null as Both, and a wrongly cased mode is kept and warned about. Values of other types,
  // and a top-level array, count as absent. A repeated key keeps its last value, and unrelated
  // nested keys are ignored.
  const struct {
    const char* name;
    std::string file;
    std::optional<std::string> hotkey;
    std::optional<std::string> toggle;
    std::string mode;
    Strings warnings;
    Strings recommendations;
  } cases[] = {
      {"empty object", "{}", {}, {}, "Both", {kDisabled, kNoHotkey, kBothNoHold, kBothNoToggle}, {kEnable, kConfigure}},
      {"Ctrl+Win on Hold",
       R"({"hotkey":"Ctrl+Win","dictation_enabled":true,"recording_mode":"Hold"})", "Ctrl+Win", {}, "Hold", {},
       {kWinKey}},
      {"F9 has one part", R"({"hotkey":"F9","toggle_dictation_hotkey":"Ctrl+T","dictation_enabled":true})", "F9",
       "Ctrl+T", "Both",
       {"Hold hotkey \"F9\" has fewer than two parts — use modifier+key (e.g. Ctrl+Win)."}, {}},
      {"Ctrl+ splits in two", R"({"hotkey":"Ctrl+","dictation_enabled":true,"recording_mode":"Hold"})", "Ctrl+", {},
       "Hold", {}, {}},
      {"META+Space upper case", R"({"hotkey":"META+Space","dictation_enabled":true,"recording_mode":"Hold"})",
       "META+Space", {}, "Hold", {}, {kWinKey}},
      {"LWin+Space", R"({"hotkey":"LWin+Space","dictation_enabled":true,"recording_mode":"Hold"})", "LWin+Space", {},
       "Hold", {}, {kWinKey}},
      {"toggle never asks about the Windows key",
       R"({"toggle_dictation_hotkey":"Win","dictation_enabled":true,"recording_mode":"Toggle"})", {}, "Win", "Toggle",
       {"Toggle hotkey \"Win\" has fewer than two parts — use modifier+key."}, {}},
      {"mode a number", R"({"hotkey":"Ctrl+K","dictation_enabled":true,"recording_mode":5})", "Ctrl+K", {},
       "Unknown", {}, {}},
      {"mode null", R"({"hotkey":"Ctrl+K","dictation_enabled":true,"recording_mode":null})", "Ctrl+K", {}, "Both",
       {kBothNoToggle}, {}},
      {"mode in lower case", R"({"hotkey":"Ctrl+K","dictation_enabled":true,"recording_mode":"hold"})", "Ctrl+K",
       {}, "hold", {"Unexpected recording_mode value: hold"}, {}},
      {"Toggle without its hotkey", R"({"hotkey":"Ctrl+K","dictation_enabled":true,"recording_mode":"Toggle"})",
       "Ctrl+K", {}, "Toggle", {"Recording mode is Toggle but no toggle hotkey is set."}, {}},
      {"values of other types", R"({"hotkey":7,"toggle_dictation_hotkey":[],"dictation_enabled":"yes"})", {}, {},
       "Both", {kDisabled, kNoHotkey, kBothNoHold, kBothNoToggle}, {kEnable, kConfigure}},
      {"a top-level array", R"([{"hotkey":"Ctrl+K"}])", {}, {}, "Both",
       {kDisabled, kNoHotkey, kBothNoHold, kBothNoToggle}, {kEnable, kConfigure}},
      {"a repeated key's last value", R"({"hotkey":"F1","hotkey":"Ctrl+K","dictation_enabled":true,"x":{"a":[1,{}]},)"
                                      R"("recording_mode":"Hold"})",
       "Ctrl+K", {}, "Hold", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is truncated and rewritten for each case; every case here must parse, so
    // config_exists is true and parsing_errors stays empty.
    std::ofstream(dir.path() / "config.json", std::ios::trunc) << c.file;
    auto d = analyze_config(dir.path());
    ASSERT_TRUE(d) << d.error();
    EXPECT_TRUE(d->config_exists);
    EXPECT_TRUE(d->parsing_errors.empty());
    EXPECT_EQ(d->hotkey, c.hotkey);
    EXPECT_EQ(d->toggle_hotkey, c.toggle);
    EXPECT_EQ(d->recording_mode, c.mode);
    EXPECT_EQ(d->warnings, c.warnings);
    EXPECT_EQ(d->recommendations, c.recommendations);
  }
}

TEST(ConfigAnalyzer, FilesThatCannotBeExamined) {
  dikto::testing::TempDir dir;
  // The missing-file recommendation quotes the path in the form display_config_path gives it.
  const std::string path = app_log::display_config_path((dir.path() / "config.json").string());
  const std::string corrupted = "Config may be corrupted. Back up and remove config.json, then restart Dikto.";
  // Every case here yields mode Unknown, no warnings and exactly one parsing error. Invalid UTF-8
  // is a read error rather than a parse error, with its own advice.
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: no file
    bool exists;
    std::string error;
    std::vector<std::string> recommendations;
  } cases[] = {
      {"missing", std::nullopt, false, "Config file not found",
       {"Run Dikto at least once to create a default config.", "Expected file at: " + path}},
      {"trailing comma", R"({"hotkey":"F9",})", true, "Failed to parse JSON: trailing comma at line 1 column 16",
       {corrupted}},
      {"trailing text", R"({"hotkey":"F9"} x)", true, "Failed to parse JSON: trailing characters at line 1 column 17",
       {corrupted}},
      {"too deep", std::string(129, '[') + std::string(129, ']'), true,
       "Failed to parse JSON: recursion limit exceeded at line 1 column 128", {corrupted}},
      {"not UTF-8", "{\"hotkey\":\"\xff\"}", true, "Failed to read config: stream did not contain valid UTF-8",
       {"Check file permissions."}},
  };
  // The old file is removed first so the missing case finds none; a file is then written only when
  // the case has content.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.path() / "config.json");
    if (c.file) std::ofstream(dir.path() / "config.json") << *c.file;
    auto d = analyze_config(dir.path());
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->config_exists, c.exists);
    EXPECT_EQ(d->recording_mode, "Unknown");
    EXPECT_EQ(d->parsing_errors, std::vector<std::string>{c.error});
    EXPECT_EQ(d->recommendations, c.recommendations);
    EXPECT_TRUE(d->warnings.empty());
  }
  // A folder where the file should be cannot be read.
  std::filesystem::remove(dir.path() / "config.json");
  // A directory where the file should be makes the read fail with the system's own message.
  std::filesystem::create_directories(dir.path() / "config.json");
  auto unreadable = analyze_config(dir.path());
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->parsing_errors, std::vector<std::string>{"Failed to read config: Is a directory"});

  // The folder argument can itself be a failure; analyze_config returns that error unchanged
  // instead of a diagnostic.
  auto nowhere = analyze_config(fail("Could not find home directory: no HOME"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "Could not find home directory: no HOME");
}

TEST(ConfigAnalyzer, LogLinesQuoteTheHotkeys) {
  dikto::testing::TempDir dir;
  std::ofstream(dir.path() / "config.json") << R"({"hotkey":"Ctrl+Win","dictation_enabled":true,"recording_mode":"Hold"})";
  dikto::testing::LogCapture logs;
  ASSERT_TRUE(analyze_config(dir.path()));
  // The second of the two log lines lists the hotkeys in a Some/None form, with the text quoted.
  ASSERT_EQ(logs.lines().size(), 2u);
  EXPECT_EQ(logs.lines()[1].target_and_message(),
            "dikto_voice::diagnostics::config_analyzer: [DIAGNOSTIC] hotkey=Some(\"Ctrl+Win\") toggle=None "
            "dictation_enabled=true recording_mode=Hold");
  EXPECT_EQ(debug_hotkey("a\"b\\c\n\x01"), R"(Some("a\"b\\c\n\u{1}"))");
}

}  // namespace
}  // namespace dikto::diagnostics
