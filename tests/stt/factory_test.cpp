/*
 * Tests how ProviderFactory turns an STTConfig, an optional key map and an optional app handle
 * into a provider, choosing between registered cloud clients and the local engine. Cloud
 * constructors and the local engine are registered as lambdas that record their arguments and
 * return a NamedProvider, so each test can see which constructor ran and with what key, time-out,
 * model, base URL and word-timestamp flag. Table tests cover key precedence and trimming, the
 * time-out floor, branch choice by mode, and the exact error texts; a log test checks the
 * not-installed warning, and the last test checks display names. AppState is an empty type so
 * tests can pass its address.
 */
#include "stt/factory.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/audio_tools.hpp"

namespace dikto::state {
// Only its address is used: the local maker receives it and create_provider checks it is non-null.
struct AppState {};
}  // namespace dikto::state

namespace dikto::stt {
namespace {

using config::STTConfig;
using config::STTMode;

// Returns an empty transcript; tests inspect only its name and cloud flag.
class NamedProvider : public SttProvider {
 public:
  explicit NamedProvider(std::string name, bool cloud = true) : name_(std::move(name)), cloud_(cloud) {}
  SttResult<SttTranscript> transcribe(std::span<const float>, std::uint32_t, std::optional<std::string_view>,
                                      std::optional<std::string_view>) override {
    return SttTranscript{};
  }
  bool is_cloud() const override { return cloud_; }
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
  bool cloud_;
};

// A factory whose every cloud constructor records its arguments.
struct Scripted {
  ProviderFactory factory;
  // One entry per constructor call, in call order: the provider id and the arguments it got.
  std::vector<std::pair<std::string, CloudClientArgs>> built;
  Scripted() {
    for (const char* id : {"xai", "groq", "openai", "gemini", "deepgram", "assemblyai", "elevenlabs", "dikto_cloud"}) {
      // The lambdas capture `this`, so a Scripted object must stay where it was built for `built`
      // to receive the records.
      factory.register_cloud_client(id, [this, id = std::string(id)](const CloudClientArgs& args)
                                            -> Result<std::unique_ptr<SttProvider>> {
        built.emplace_back(id, args);
        return std::make_unique<NamedProvider>(id);
      });
    }
  }
};

// A Cloud-mode config with only the provider id set; every other field keeps its default.
STTConfig cloud(std::string provider) {
  STTConfig s;
  s.mode = STTMode::Cloud;
  s.provider = std::move(provider);
  return s;
}

TEST(ProviderFactory, CloudBranchTable) {
  struct Row {
    const char* name;
    STTConfig settings;
    std::optional<ProviderKeys> keys;
    std::string error;            // empty: built
    std::string key = {};         // the key handed to the constructor
    // 120 s is the time-out expected when the settings leave it unchanged.
    std::int64_t timeout_s = 120;
  };
  // Copies the config, applies the edit and returns the copy, so each row stays a single
  // expression.
  auto with = [](STTConfig s, auto&& edit) {
    edit(s);
    return s;
  };
  // Key order traced by the rows: a non-blank pipeline key, trimmed, wins; a blank one falls to
  // api_keys[id], then to api_key; if all are blank, "<display name> API key not set". Ids match
  // exactly, so "Groq" is unknown. A 30 s maximum becomes 45 s while 46 s is kept. dikto_cloud
  // needs a non-blank base URL from the key map and never uses api_key.
  const Row rows[] = {
      {"unknown id as stored", cloud("Groq"), ProviderKeys{{"Groq", "k"}}, "Unknown provider: Groq"},
      {"no key", cloud("xai"), std::nullopt, "xAI API key not set"},
      {"no key", cloud("elevenlabs"), ProviderKeys{}, "ElevenLabs API key not set"},
      {"pipeline key wins, trimmed", with(cloud("openai"), [](auto& s) { s.api_keys["openai"] = "settings"; }),
       ProviderKeys{{"openai", "  pipe  "}}, "", "pipe"},
      {"blank pipeline key falls through to api_keys",
       with(cloud("groq"), [](auto& s) { s.api_keys["groq"] = " per-provider "; s.api_key = "single"; }),
       ProviderKeys{{"groq", "   "}}, "", "per-provider"},
      {"then to the single former key", with(cloud("groq"), [](auto& s) { s.api_key = " single "; }),
       ProviderKeys{{"groq", "   "}}, "", "single"},
      {"blank single key", with(cloud("groq"), [](auto& s) { s.api_key = "  "; }), std::nullopt,
       "Groq API key not set"},
      {"time-out never below 45 s",
       with(cloud("deepgram"), [](auto& s) { s.transcription_timeout.timeout_max_seconds = 30; }),
       ProviderKeys{{"deepgram", "k"}}, "", "k", 45},
      {"time-out of 46 s kept",
       with(cloud("deepgram"), [](auto& s) { s.transcription_timeout.timeout_max_seconds = 46; }),
       ProviderKeys{{"deepgram", "k"}}, "", "k", 46},
      {"Hybrid takes the cloud branch", with(cloud("gemini"), [](auto& s) { s.mode = STTMode::Hybrid; }),
       ProviderKeys{{"gemini", "k"}}, "", "k"},
      {"Auto takes the cloud branch", with(cloud("assemblyai"), [](auto& s) { s.mode = STTMode::Auto; }),
       ProviderKeys{{"assemblyai", "k"}}, "", "k"},
      {"dikto_cloud without base URL", cloud("dikto_cloud"), ProviderKeys{{"dikto_cloud", "tok"}},
       "Dikto Cloud base URL not set"},
      {"dikto_cloud with a blank base URL", cloud("dikto_cloud"),
       ProviderKeys{{"dikto_cloud", "tok"}, {"dikto_cloud_base_url", "  "}}, "Dikto Cloud base URL not set"},
      {"dikto_cloud never takes the single former key",
       with(cloud("dikto_cloud"), [](auto& s) { s.api_key = "outside-provider-key"; }),
       ProviderKeys{{"dikto_cloud_base_url", "https://cloud.dikto.io"}}, "Dikto Cloud credential not set"},
  };
  for (const auto& row : rows) {
    Scripted s;
    // Rows without keys pass a null key map; no app handle is given because the cloud branch needs
    // none.
    auto made = s.factory.create_provider(row.settings, row.keys ? &*row.keys : nullptr, nullptr, false);
    if (!row.error.empty()) {
      ASSERT_FALSE(made) << row.name;
      EXPECT_EQ(made.error(), row.error) << row.name;
      // A failing row must fail before any constructor runs.
      EXPECT_TRUE(s.built.empty()) << row.name;
      continue;
    }
    ASSERT_TRUE(made) << row.name << ": " << made.error();
    ASSERT_EQ(s.built.size(), 1U) << row.name;
    EXPECT_EQ(s.built[0].first, row.settings.provider) << row.name;
    // The constructor receives the trimmed key, e.g. "  pipe  " arrives as "pipe".
    EXPECT_EQ(s.built[0].second.key, row.key) << row.name;
    EXPECT_EQ(s.built[0].second.timeout.count(), row.timeout_s) << row.name;
  }
}

TEST(ProviderFactory, ClientArguments) {
  Scripted s;
  auto groq = cloud("groq");
  groq.cloud_transcription_model = " whisper-large-v3 ";
  const ProviderKeys keys{{"groq", "g"},
                          {"openai", "o"},
                          {"dikto_cloud", " tok "},
                          {"dikto_cloud_base_url", "  https://cloud.example/  "}};
  ASSERT_TRUE(s.factory.create_provider(groq, &keys, nullptr, true));
  auto openai = cloud("openai");
  openai.cloud_transcription_model = "whisper-1";
  ASSERT_TRUE(s.factory.create_provider(openai, &keys, nullptr, true));
  auto maker = cloud("dikto_cloud");
  maker.cloud_transcription_model = "ignored";
  ASSERT_TRUE(s.factory.create_provider(maker, &keys, nullptr, true));
  ASSERT_EQ(s.built.size(), 3U);
  // The model name is passed untrimmed; the client does the trimming.
  EXPECT_EQ(s.built[0].second.model, " whisper-large-v3 ");  // as stored: the client trims
  EXPECT_TRUE(s.built[0].second.word_timestamps);
  EXPECT_FALSE(s.built[1].second.word_timestamps);         // Groq only
  // The dikto_cloud token and base URL are trimmed, and no model is passed even though one is set.
  EXPECT_EQ(s.built[2].second.key, "tok");
  EXPECT_EQ(s.built[2].second.base_url, "https://cloud.example/");
  EXPECT_FALSE(s.built[2].second.model);
}

TEST(ProviderFactory, IdWithoutConstructorIsUnknown) {
  // With nothing registered even a known id like "groq" is unknown.
  ProviderFactory empty;
  const ProviderKeys keys{{"groq", "k"}};
  auto made = empty.create_provider(cloud("groq"), &keys, nullptr, false);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Unknown provider: groq");
}

TEST(ProviderFactory, ConstructorErrorPassedUp) {
  ProviderFactory f;
  // The factory returns the constructor's error text unchanged.
  f.register_cloud_client("openai", [](const CloudClientArgs&) -> Result<std::unique_ptr<SttProvider>> {
    return fail("time-out must be positive");
  });
  const ProviderKeys keys{{"openai", "k"}};
  auto made = f.create_provider(cloud("openai"), &keys, nullptr, false);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "time-out must be positive");
}

// A model's folder is dir/<id>, `installed` decides the installed check, and the maker records
// each id and returns a non-cloud provider named by local_provider_name.
struct LocalWorld {
  test_audio::TempDir dir;
  std::vector<std::string> installed;
  std::vector<std::string> made;
  ProviderFactory factory;
  state::AppState app;
  LocalWorld() {
    factory.register_local_engine(LocalEngine{
        [this](std::string_view id) -> Result<std::filesystem::path> { return dir.path() / id; },
        [this](std::string_view id) { return std::find(installed.begin(), installed.end(), id) != installed.end(); },
        [this](state::AppState&, std::filesystem::path, std::string id,
               std::optional<CancellationToken>) -> std::unique_ptr<SttProvider> {
          made.push_back(id);
          return std::make_unique<NamedProvider>(std::string(local_provider_name(id)), false);
        }});
  }
};

// A Local-mode config; the provider id defaults to "local" and can be set to show it is ignored.
STTConfig local(std::optional<std::string> model, std::string provider = "local") {
  STTConfig s;
  s.mode = STTMode::Local;
  s.provider = std::move(provider);
  s.local_model = std::move(model);
  return s;
}

TEST(ProviderFactory, LocalBranch) {
  LocalWorld w;
  w.installed = {"sensevoice", "moonshine_small"};
  struct Row {
    const char* name;
    STTConfig settings;
    bool with_app;
    std::string result;  // the provider's name, or the error
  };
  // Traced rows: Local mode wins over a cloud provider id; no model means sensevoice; a missing
  // app handle fails; an empty id is not replaced by the default; ids are case-sensitive; a known
  // model absent from `installed` fails as not installed.
  const Row rows[] = {
      {"the mode decides, not the provider id", local(std::nullopt, "groq"), true, "SenseVoice (Local)"},
      {"absent model is sensevoice", local(std::nullopt), true, "SenseVoice (Local)"},
      {"installed model", local("moonshine_small"), true, "Moonshine Small (Local)"},
      {"no application", local("sensevoice"), false, "App handle required for Local STT"},
      {"empty model id counts as set", local(""), true, "Local model manifest not found"},
      {"ids are exact", local("SenseVoice"), true, "Local model manifest not found"},
      {"not installed", local("whisper_base"), true, "Selected local model is not installed. Download it in Settings."},
  };
  for (const auto& row : rows) {
    // No key map: the local branch needs no keys.
    auto made = w.factory.create_provider(row.settings, nullptr, row.with_app ? &w.app : nullptr, true);
    // A name or an error is compared as one string, so each row holds a single expected text.
    EXPECT_EQ(made ? std::string((*made)->name()) : made.error(), row.result) << row.name;
    if (made) {
      EXPECT_FALSE((*made)->is_cloud());
    }
  }
}

// Both attempts fail because the model is not in `installed`, but the warning reports
// installed=false before its folder exists and installed=true after.
TEST(ProviderFactory, NotInstalledWarningTellsWhetherTheFolderExists) {
  LocalWorld w;
  dikto::testing::LogCapture logs;
  ASSERT_FALSE(w.factory.create_provider(local("whisper_base"), nullptr, &w.app, true));
  std::filesystem::create_directories(w.dir.path() / "whisper_base");
  ASSERT_FALSE(w.factory.create_provider(local("whisper_base"), nullptr, &w.app, true));
  EXPECT_EQ(logs.at(log::Level::Warn),
            (std::vector<std::string>{"Local model check failed: model_id=whisper_base, installed=false",
                                      "Local model check failed: model_id=whisper_base, installed=true"}));
}

TEST(ProviderFactory, LocalModeWithoutLocalEngineEndsAsNotInstalled) {
  // With no local engine registered, Local mode reports the model as not installed rather than as
  // an unknown provider.
  ProviderFactory f;
  state::AppState app;
  auto made = f.create_provider(local("sensevoice"), nullptr, &app, true);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Selected local model is not installed. Download it in Settings.");
}

// Known ids match regardless of case, as "GROQ" shows; an unknown id, or one with a leading space,
// is returned as given.
TEST(ProviderDisplayName, KnownIdsAndOthersUnchanged) {
  EXPECT_EQ(provider_display_name("GROQ"), "Groq");
  EXPECT_EQ(provider_display_name("xai"), "xAI");
  EXPECT_EQ(provider_display_name("Local"), "Local");
  EXPECT_EQ(provider_display_name("openai"), "OpenAI");
  EXPECT_EQ(provider_display_name("dikto_cloud"), "Dikto Cloud");
  EXPECT_EQ(provider_display_name("gemini"), "gemini");
  EXPECT_EQ(provider_display_name(" openai"), " openai");
}

}  // namespace
}  // namespace dikto::stt
