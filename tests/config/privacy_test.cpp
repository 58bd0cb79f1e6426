// Sensitive applications: the rule matcher, the local-engine policy and the
// speech settings it gives an application.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/own_exe.hpp"
#include "config/privacy.hpp"
#include "support/log_capture.hpp"

namespace dikto::config::privacy {
namespace {

using dikto::testing::LogCapture;

// Fields after the type keep the values brace initialisation gives them.
SensitiveAppPattern rule(std::string pattern, PatternType type) { return {std::move(pattern), type}; }

TEST(SensitiveApps, RuleMatching) {
  // The cases below show the built-in pattern finds keepass in the process name whatever its case,
  // and ignores the window title.
  const std::vector<SensitiveAppPattern> defaults{default_sensitive_app_pattern()};
  const std::vector<SensitiveAppPattern> title{rule("(?i)bank", PatternType::WindowTitle)};
  // A BrowserUrl rule matching everything still yields false, as the rows below expect.
  const std::vector<SensitiveAppPattern> url{rule(".*", PatternType::BrowserUrl)};
  // BundleId rules are tested against the process name.
  const std::vector<SensitiveAppPattern> bundle{rule("^com\\.vault$", PatternType::BundleId)};
  // A pattern that cannot compile comes first, to show the matcher skips it and still tries the
  // next rule.
  const std::vector<SensitiveAppPattern> bad_then_good{rule("(unbalanced", PatternType::ProcessName),
                                                       rule("secret", PatternType::ProcessName)};
  // The \b follows an alternation: a space before vault counts as a word start, a letter does not.
  const std::vector<SensitiveAppPattern> word_start{rule("(?i)(^|\\b)vault", PatternType::ProcessName)};
  struct Case {
    const char* name;
    // A pointer so a row can be null, which the loop turns into an empty rule list.
    const std::vector<SensitiveAppPattern>* rules;
    const char* process;
    const char* window;
    bool expected;
  };
  const std::vector<Case> cases{
      {"default rule, password manager", &defaults, "keepass.exe", "Vault", true},
      {"default rule, upper-case process", &defaults, "KeePass.exe", "", true},
      {"default rule tests only the process", &defaults, "notepad.exe", "Notes about KeePass", false},
      {"title rule, case-insensitive flag", &title, "chrome.exe", "My Bank - Online", true},
      {"title rule, other title", &title, "chrome.exe", "News", false},
      {"address rules never match", &url, "chrome.exe", "anything", false},
      {"bundle rule tests the process name", &bundle, "com.vault", "", true},
      {"invalid pattern skipped, next decides", &bad_then_good, "secret.exe", "", true},
      {"invalid pattern skipped, no match", &bad_then_good, "other.exe", "", false},
      {"no rules", nullptr, "keepass.exe", "", false},
      {"word boundary next to an alternation", &word_start, "my vault.exe", "", true},
      {"word boundary inside a word", &word_start, "myvault.exe", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SensitiveAppPattern> empty;
    EXPECT_EQ(matches_sensitive_app(c.rules ? *c.rules : empty, c.process, c.window), c.expected);
  }
}

TEST(SensitiveApps, PatternThatDoesNotCompileIsReportedOnce) {
  LogCapture logs;
  const std::vector<SensitiveAppPattern> rules{rule("([a-z]+", PatternType::WindowTitle)};
  // Three calls but one warning: the compile failure is reported only the first time the pattern
  // is met.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(matches_sensitive_app(rules, "", "title"));
  const auto warns = std::ranges::count_if(logs.lines(), [](const auto& r) { return r.level == log::Level::Warn; });
  EXPECT_EQ(warns, 1);
}

TEST(SensitiveApps, OwnProcessAndExternalApps) {
  // Surrounding spaces are trimmed and case is ignored before the names are compared.
  EXPECT_TRUE(is_own_process("  Dikto.EXE ", "dikto.exe"));
  EXPECT_FALSE(is_own_process("other.exe", "dikto.exe"));
  // Two empty names do not count as a match.
  EXPECT_FALSE(is_own_process("", ""));
  // The running test executable is this program.
  ASSERT_FALSE(OWN_EXE_NAME().empty());
  // With one argument the name is compared with OWN_EXE_NAME.
  EXPECT_TRUE(is_own_process(" " + OWN_EXE_NAME()));
  EXPECT_EQ(process_name_for_pid(static_cast<std::uint32_t>(::getpid())), OWN_EXE_NAME());
  // Pid 0 gives no name.
  EXPECT_EQ(process_name_for_pid(0), std::nullopt);

  const ForegroundApp own{.process_name = OWN_EXE_NAME(), .process_id = 1};
  const ForegroundApp editor{.process_name = "code.exe", .process_id = 2};
  const ForegroundApp blank{.process_name = " ", .process_id = 3};
  // Whichever order the two apps come in, the one that is not this program is chosen; a missing
  // first app falls back to the second.
  EXPECT_EQ(prefer_external_app(editor, own), editor);
  EXPECT_EQ(prefer_external_app(own, editor), editor);
  EXPECT_EQ(prefer_external_app(std::nullopt, editor), editor);
  EXPECT_EQ(external_app_or_none(editor), editor);
  // external_app_or_none drops this program and a name that is only whitespace.
  EXPECT_EQ(external_app_or_none(own), std::nullopt);
  EXPECT_EQ(external_app_or_none(blank), std::nullopt);
  EXPECT_EQ(external_app_or_none(std::nullopt), std::nullopt);
}

// Settings with a cloud voice model, copied into the default mode as well so the mode and the
// top-level setting agree.
AppConfig cloud_settings() {
  AppConfig c = default_app_config("T0", "T0");
  c.voice_model = {"openai", "gpt-transcribe"};
  for (auto& m : c.modes) {
    if (m.id == "default") m.voice_model = c.voice_model;
  }
  return c;
}

LocalModelInstalled installed_models(std::vector<std::string> models) {
  // The list is captured by value, so the lambda stays valid after the vector argument is gone.
  return [models](std::string_view id) { return std::ranges::find(models, id) != models.end(); };
}

TEST(SensitiveApps, PolicyForcesTheLocalEngine) {
  const AppConfig config = cloud_settings();
  {
    SCOPED_TRACE("sensitive app, sensevoice installed");
    LogCapture logs;
    // A sensitive process switches provider, mode and model to local, and that switch is the only
    // message logged.
    const STTConfig out = stt_config_for_app(config, "keepass.exe", "", installed_models({"sensevoice"}));
    EXPECT_EQ(out.provider, "local");
    EXPECT_EQ(out.mode, STTMode::Local);
    EXPECT_EQ(out.local_model, "sensevoice");
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"Sensitive app detected (keepass.exe), forcing Local STT"});
  }
  {
    SCOPED_TRACE("nothing installed: still local");
    // With no local model installed apply_sensitive_app_policy gives nothing, yet
    // stt_config_for_app still returns local settings with sensevoice as the model.
    ASSERT_FALSE(apply_sensitive_app_policy(config, config.stt_config, "keepass.exe", "", installed_models({})));
    const STTConfig out = stt_config_for_app(config, "keepass.exe", "", installed_models({}));
    EXPECT_EQ(out.provider, "local");
    EXPECT_EQ(out.mode, STTMode::Local);
    EXPECT_EQ(out.local_model, "sensevoice");
  }
  {
    SCOPED_TRACE("the default mode's local model is the fallback");
    AppConfig local = config;
    for (auto& m : local.modes) {
      // Upper-case provider and a padded model id; the result shows the default mode's model is
      // taken, trimmed, when it is installed.
      if (m.id == "default") m.voice_model = {"LOCAL", " whisper_base "};
    }
    auto out = apply_sensitive_app_policy(local, local.stt_config, "bitwarden.exe", "", installed_models({"whisper_base"}));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->local_model, "whisper_base");
  }
  {
    SCOPED_TRACE("not sensitive, or detection off");
    // A process that matches no rule keeps the cloud provider and mode.
    const STTConfig normal = stt_config_for_app(config, "notepad.exe", "", installed_models({"sensevoice"}));
    EXPECT_EQ(normal.provider, "openai");
    EXPECT_EQ(normal.mode, STTMode::Cloud);
    AppConfig off = config;
    // With detection off even a sensitive process keeps the cloud provider.
    off.privacy.sensitive_app_detection = false;
    EXPECT_EQ(stt_config_for_app(off, "keepass.exe", "", installed_models({"sensevoice"})).provider, "openai");
  }
}

TEST(SensitiveApps, SpeechSettingsForTheForegroundApp) {
  AppConfig config = cloud_settings();
  const auto installed = installed_models({"sensevoice"});
  // With no foreground app the configured provider is returned.
  EXPECT_EQ(stt_config_for_foreground_app(config, std::nullopt, installed).provider, "openai");
  const ForegroundApp vault{.process_name = "1password.exe", .window_title = "Vault", .process_id = 9};
  EXPECT_EQ(stt_config_for_foreground_app(config, vault, installed).provider, "local");
  // With no modes, the call without an app returns stt_config as stored, while stt_config_for_app
  // for an ordinary app reports groq, so it does not take the provider from stt_config here.
  config.modes.clear();
  config.stt_config.provider = "stored";
  EXPECT_EQ(stt_config_for_foreground_app(config, std::nullopt, installed).provider, "stored");
  EXPECT_EQ(stt_config_for_app(config, "notepad.exe", "", installed).provider, "groq");
}

}  // namespace
}  // namespace dikto::config::privacy
