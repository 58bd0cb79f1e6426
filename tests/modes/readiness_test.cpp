/*
 * Checks when polishing can reach a language model and which message explains why it cannot. Each
 * row places a model reference on the mode, in the global settings or on the Base profile, and
 * adds a provider key or a device token or neither. The message must match, and polish_readiness's
 * will_call_llm must be its exact negation. A second test checks the other readiness flags against
 * the polish switch, blank or non-blank instructions and enabled context.
 */
#include "modes/readiness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dikto::modes {
namespace {

// Expected when no model reference names a provider.
constexpr const char* kChooseModel = "AI assistant is not ready: set an AI model on this profile or the Base profile.";
// Expected when the cloud provider is chosen but no device token is set.
constexpr const char* kSignIn = "AI assistant is not ready: sign in to Dikto Cloud, or pick a model on this profile.";

// name is the provider's display name as it should appear, not the raw id.
std::string add_key(const std::string& name) {
  return "AI assistant is not ready: add your " + name +
         " API key in Settings → AI & Models, or pick a model on this profile.";
}

// Settings with a "default" mode and a polished mode "work"; every model
// reference inherits unless a row sets one.
struct TwoModes {
  // modes[0] is the "default" mode, the one the rows use as the Base profile.
  config::AppConfig settings;
  config::DictationMode work;
  // settings.modes keeps copies made here, so later changes to the member work do not reach
  // settings.modes[1]; the tests pass work to the functions directly.
  TwoModes() {
    config::DictationMode base;
    base.id = "default";
    settings.modes.push_back(base);
    work.id = "work";
    work.improve_enabled = true;
    settings.modes.push_back(work);
  }
};

TEST(ModeReadiness, LanguageModelMessageAndWhetherItIsCalled) {
  struct Row {
    const char* what;
    config::ModeModelRef on_mode, global, on_base;
    std::optional<std::string> key_of;  // a stored key for this provider
    bool signed_in;
    std::optional<std::string> issue;
  };
  // Worked cases: "  InHeRiT " counts as inherit; " openai " is trimmed and shown as "OpenAI",
  // "XAI" as "xAI"; "Mistral" and "gemini" keep their text as given.
  const Row rows[] = {
      {"inherited everywhere", {}, {}, {}, std::nullopt, true, kChooseModel},
      {"\"inherit\" in any case", {"  InHeRiT ", "x"}, {"inherit", ""}, {}, std::nullopt, false, kChooseModel},
      {"groq without a key", {"groq", "llama-3.3-70b-versatile"}, {}, {}, std::nullopt, false, add_key("Groq")},
      {"groq with its key", {"groq", "llama-3.3-70b-versatile"}, {}, {}, "groq", false, std::nullopt},
      {"display name of the trimmed id", {" openai ", "gpt-4o"}, {}, {}, std::nullopt, false, add_key("OpenAI")},
      {"xai", {"XAI", "grok"}, {}, {}, std::nullopt, false, add_key("xAI")},
      {"other ids unchanged", {"Mistral", "m"}, {}, {}, std::nullopt, false, add_key("Mistral")},
      {"global model inherited", {}, {"groq", ""}, {}, std::nullopt, false, add_key("Groq")},
      {"the Base profile's model", {}, {}, {"gemini", ""}, std::nullopt, false, add_key("gemini")},
      {"cloud signed in", {"dikto_cloud", ""}, {}, {}, std::nullopt, true, std::nullopt},
      {"cloud in any case, signed in", {}, {" DIKTO_CLOUD", ""}, {}, std::nullopt, true, std::nullopt},
      {"cloud not signed in", {"dikto_cloud", "server"}, {}, {}, std::nullopt, false, kSignIn},
  };
  for (const Row& r : rows) {
    TwoModes s;
    s.work.language_model = r.on_mode;
    s.settings.language_model = r.global;
    s.settings.modes[0].language_model = r.on_base;
    // The key is stored under the lower-case id even where the row spells the provider
    // differently, and its value is padded with spaces.
    if (r.key_of) s.settings.provider_keys[*r.key_of] = " gsk-key ";
    // A padded token still counts as signed in, as the " DIKTO_CLOUD" row shows.
    if (r.signed_in) s.settings.device_token = " token ";
    EXPECT_EQ(ai_readiness_issue(s.settings, s.work), r.issue) << r.what;
    EXPECT_EQ(polish_readiness(s.settings, s.work).will_call_llm, !r.issue.has_value()) << r.what;
  }
}

TEST(ModeReadiness, FlagsFollowThePolishSwitchInstructionsAndContext) {
  TwoModes s;
  s.settings.device_token = "token";
  s.work.language_model = {"dikto_cloud", ""};
  // Instructions of only white space leave the flags not named below at their defaults.
  s.work.ai_instructions = " \n\t\r\n ";
  EXPECT_EQ(polish_readiness(s.settings, s.work),
            (PolishReadiness{.text_processing_active = true, .will_call_llm = true, .improve_active = true}));

  s.work.ai_instructions = " Be brief. ";
  s.work.context.enabled = true;
  // Non-blank instructions plus enabled context turn the last two flags on as well, five true in
  // all.
  EXPECT_EQ(polish_readiness(s.settings, s.work), (PolishReadiness{true, true, true, true, true}));

  // Polish off: every flag false and no message, whatever the models.
  s.work.improve_enabled = false;
  // With polish off every flag is false, even with a signed-in cloud model.
  EXPECT_EQ(polish_readiness(s.settings, s.work), PolishReadiness{});
  EXPECT_EQ(ai_readiness_issue(s.settings, s.work), std::nullopt);
  // A provider without a stored key would give a message if polish were on; with polish off there
  // is none.
  s.work.language_model = {"groq", "m"};
  EXPECT_EQ(ai_readiness_issue(s.settings, s.work), std::nullopt);
}

}  // namespace
}  // namespace dikto::modes
