/*
 * Checks how API keys and model credentials are worked out from the app settings, one table of
 * rows per function. Each test builds an AppConfig, sets key maps, a device token or model
 * references, and compares the result with optional ModelCredentials built by the provider and
 * cloud helpers. PrintTo lets the test framework show a ModelCredentials in failure messages. The
 * baseline from inheriting_settings has no mode and no global setting naming a language model, so
 * each row adds only the choice it tests. The expected values fix trimming, exact-case ids,
 * catalog defaults, fallback order and how the cloud token and base URL join the key map.
 */
#include "config/credentials.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dikto::config {

// Found by the test printer next to the type.
void PrintTo(const ModelCredentials& c, std::ostream* os) {
  // get_if picks the Provider alternative, and the else branch then assumes Cloud, so std::get
  // there does not throw for the two kinds these tests build.
  if (const auto* p = std::get_if<ModelCredentials::Provider>(&c.kind)) {
    *os << "Provider{" << p->provider << ", " << p->api_key << ", " << p->model << "}";
  } else {
    const auto& cloud = std::get<ModelCredentials::Cloud>(c.kind);
    *os << "Cloud{" << cloud.base_url << ", " << cloud.credential << "}";
  }
}

namespace {

using Provider = ModelCredentials::Provider;
using Cloud = ModelCredentials::Cloud;

// The helpers return std::optional so rows compare directly with the resolvers' optional results,
// where std::nullopt means no usable credentials.
std::optional<ModelCredentials> provider(std::string id, std::string key, std::string model) {
  return ModelCredentials{Provider{std::move(id), std::move(key), std::move(model)}};
}
std::optional<ModelCredentials> cloud(std::string base, std::string credential) {
  return ModelCredentials{Cloud{std::move(base), std::move(credential)}};
}

// Settings where every mode and the global choice inherit the language model.
config::AppConfig inheriting_settings() {
  config::AppConfig c = config::default_app_config("2026-03-01T00:00:00Z", "2026-03-01T00:00:00Z");
  // The inherit reference on every mode, plus the empty global reference below, leaves resolution
  // to the key fallbacks until a test sets a model.
  for (auto& mode : c.modes) mode.language_model = {"inherit", ""};
  c.language_model = {};
  return c;
}

// The rows show the lookup order: provider_keys, then the command config keys, then the speech
// keys. A blank or whitespace-only key counts as absent and passes on to the next map. Both the id
// and the key are trimmed, and ids compare case-sensitively.
TEST(ApiKeyForProvider, LooksThroughTheThreeMapsInOrder) {
  struct Row {
    config::StringMap provider_keys, command_keys, speech_keys;
    std::string_view id;
    std::optional<std::string> expected;
  };
  // In the last row "  " trims to an empty id, and even a stored entry under the empty id gives
  // nothing.
  const Row rows[] = {
      {{{"openai", "   "}}, {}, {{"openai", "sk-speech"}}, "openai", "sk-speech"},  // blank passes on
      {{{"openai", " sk-a "}}, {}, {}, " openai ", "sk-a"},                           // id and key trimmed
      {{{"openai", "sk-a"}}, {}, {}, "OPENAI", std::nullopt},                         // ids are exact
      {{}, {{"groq", "gq-cmd"}}, {{"groq", "gq-speech"}}, "groq", "gq-cmd"},
      {{{"groq", ""}}, {{"groq", " "}}, {{"groq", "\t"}}, "groq", std::nullopt},
      {{{"", "orphan"}}, {}, {}, "  ", std::nullopt},
  };
  for (const Row& r : rows) {
    // A fresh AppConfig for each row keeps one row's keys out of the next.
    config::AppConfig c;
    c.provider_keys = r.provider_keys;
    c.command_config.api_keys = r.command_keys;
    c.stt_config.api_keys = r.speech_keys;
    EXPECT_EQ(api_key_for_provider(c, r.id), r.expected) << "id '" << r.id << "'";
  }
}

// A blank, whitespace-only or retired model id becomes the catalog default, and the provider id is
// trimmed. A provider with no language model in the catalog, or unknown to it, gives nothing even
// with a key, and a catalog provider without a key gives nothing. The cloud id matches whatever
// its case, ignores the model id and needs a stored token. An inherit or empty provider never
// resolves on its own.
TEST(ResolveModelCredentials, ReferencesAgainstTheCatalog) {
  config::AppConfig c = inheriting_settings();
  c.provider_keys = {{"groq", "gq-key"}, {"deepgram", "dg-key"}, {"custom_openai", "co-key"}};
  // The Cloud rows expect these trailing slashes stripped from the base URL.
  c.recipe_library_url = "https://cloud.example.test//";
  struct Row {
    config::ModeModelRef ref;
    bool cloud_credential_stored;
    std::optional<ModelCredentials> expected;
  };
  const Row rows[] = {
      {{"groq", ""}, false, provider("groq", "gq-key", "openai/gpt-oss-20b")},  // catalog default
      {{"groq", "llama-3.3-70b-versatile"}, false, provider("groq", "gq-key", "openai/gpt-oss-20b")},  // retired
      {{" groq ", "qwen/qwen3.8-27b"}, false, provider("groq", "gq-key", "qwen/qwen3.8-27b")},
      {{"groq", "  "}, false, provider("groq", "gq-key", "openai/gpt-oss-20b")},
      {{"deepgram", ""}, false, std::nullopt},       // no language model in the catalog
      {{"custom_openai", ""}, false, std::nullopt},  // unknown to the catalog
      {{"openai", "gpt-5.6-luna"}, false, std::nullopt},  // no key
      {{"DIKTO_Cloud", "any-model"}, true, cloud("https://cloud.example.test", "tok-123")},
      {{"dikto_cloud", ""}, false, std::nullopt},
      {{"inherit", "openai/gpt-oss-20b"}, true, std::nullopt},
      {{" Inherit ", ""}, true, std::nullopt},
      {{"", "openai/gpt-oss-20b"}, true, std::nullopt},
  };
  for (const Row& r : rows) {
    // The stored token carries surrounding blanks, and the Cloud row expects it trimmed.
    c.device_token = r.cloud_credential_stored ? std::optional<std::string>("  tok-123 ") : std::nullopt;
    EXPECT_EQ(resolve_model_credentials(c, r.ref), r.expected) << "{" << r.ref.provider << ", " << r.ref.model_id << "}";
  }
}

// The rows give the precedence: the active mode's own model, then the global language model, then
// the trimmed default_llm_provider, then a fixed fallback order over the stored keys, and with no
// usable key the cloud token with the built-in base URL.
TEST(ResolveActiveLlmCredentials, FirstAnswerWins) {
  struct Row {
    std::string name;
    void (*setup)(config::AppConfig&);
    std::optional<ModelCredentials> expected;
  };
  const Row rows[] = {
      {"only an Anthropic key", [](auto& c) { c.provider_keys = {{"anthropic", "an-key"}}; },
       provider("anthropic", "an-key", "claude-haiku-4-5")},
      {"fallback order puts groq before openai",
       [](auto& c) { c.provider_keys = {{"openai", "oa-key"}, {"groq", "gq-key"}}; },
       provider("groq", "gq-key", "openai/gpt-oss-20b")},
      {"a key the catalog cannot serve is passed over",
       [](auto& c) {
         // A key for a provider outside the catalog is skipped, so resolution goes on to the cloud
         // token.
         c.provider_keys = {{"custom_openai", "co-key"}};
         c.device_token = "tok";
       },
       cloud("https://cloud.dikto.io", "tok")},
      {"no keys but a cloud credential", [](auto& c) { c.device_token = " tok "; },
       cloud("https://cloud.dikto.io", "tok")},
      {"nothing at all", [](auto&) {}, std::nullopt},
      {"the former default provider before the fallback order",
       [](auto& c) {
         c.provider_keys = {{"groq", "gq-key"}, {"openai", "oa-key"}};
         // The blanks around the former default provider are trimmed, and it beats the fallback
         // order that would pick the other stored key.
         c.default_llm_provider = " openai ";
       },
       provider("openai", "oa-key", "gpt-5.6-luna")},
      {"the active mode's own model first",
       [](auto& c) {
         c.provider_keys = {{"groq", "gq-key"}, {"openai", "oa-key"}};
         c.default_llm_provider = "groq";
         // The active mode's own reference outranks default_llm_provider. The expected model
         // equals the one the provider-only row gets, so the mode's model id is not kept as given.
         c.active_mode_id = "email";
         for (auto& m : c.modes) {
           if (m.id == "email") m.language_model = {"openai", "gpt-4.1-mini"};
         }
       },
       provider("openai", "oa-key", "gpt-5.6-luna")},
      {"the global model when the mode inherits",
       [](auto& c) {
         c.provider_keys = {{"groq", "gq-key"}};
         // With every mode inheriting, the global reference supplies both the provider and the
         // model id.
         c.language_model = {"groq", "qwen/qwen3.8-27b"};
       },
       provider("groq", "gq-key", "qwen/qwen3.8-27b")},
  };
  for (const Row& r : rows) {
    // A new baseline for each row, so a setup lambda only adds to the factory defaults.
    config::AppConfig c = inheriting_settings();
    r.setup(c);
    EXPECT_EQ(resolve_active_llm_credentials(c), r.expected) << r.name;
  }
}

// A mode's own reference is used directly. When a mode inherits, the choice comes from the mode
// with id "default", and its provider with a blank model id gives the catalog default.
TEST(ResolveModeCredentials, FollowsTheModesInheritance) {
  config::AppConfig c = inheriting_settings();
  c.provider_keys = {{"groq", "gq-key"}};
  // Only the copy is changed, so c.modes.at(1) still inherits for the second check.
  config::DictationMode own = c.modes.at(1);
  own.language_model = {"groq", "qwen/qwen3.8-27b"};
  EXPECT_EQ(resolve_mode_credentials(c, own), provider("groq", "gq-key", "qwen/qwen3.8-27b"));
  // Inheriting all the way down: the "default" mode's own choice.
  for (auto& m : c.modes) {
    if (m.id == "default") m.language_model = {"groq", ""};
  }
  EXPECT_EQ(resolve_mode_credentials(c, c.modes.at(1)), provider("groq", "gq-key", "openai/gpt-oss-20b"));
}

// The trimmed token replaces a stale cloud entry, and the base URL, with its trailing slashes
// stripped, is added under its own key. Other keys keep their blanks. A blank or absent token
// returns the stored map as is, stale cloud entry included.
TEST(BuildProviderKeys, AddsTheCloudCredentialAndBaseUrl) {
  config::AppConfig c;
  c.provider_keys = {{"groq", " gq-key "}, {"dikto_cloud", "stale"}};
  c.recipe_library_url = "https://cloud.example.test//";
  c.device_token = "  tok-123\n";
  EXPECT_EQ(build_provider_keys(c), (config::StringMap{{"groq", " gq-key "},
                                                       {"dikto_cloud", "tok-123"},
                                                       {"dikto_cloud_base_url", "https://cloud.example.test"}}));
  c.device_token = "   ";
  EXPECT_EQ(build_provider_keys(c), c.provider_keys);
  c.device_token.reset();
  EXPECT_EQ(build_provider_keys(c), c.provider_keys);
  // With no token, cloud_credentials also gives nothing.
  EXPECT_EQ(cloud_credentials(c), std::nullopt);
}

TEST(LlmProviderOrCloudDefault, NamesBothKinds) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(llm_provider_or_cloud_default(*provider("groq", "k", "m")), (Pair{"groq", "m"}));
  // A Cloud credential reports the fixed cloud id with "server" as its model name.
  EXPECT_EQ(llm_provider_or_cloud_default(*cloud("https://b", "t")), (Pair{"dikto_cloud", "server"}));
}

}  // namespace
}  // namespace dikto::config
