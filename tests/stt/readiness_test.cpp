#include "stt/readiness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "stt/models.hpp"
#include "stt/sidecars.hpp"
#include "temp_data_dir.hpp"

namespace dikto::stt {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;

config::DictationMode mode_on(std::string provider, std::string model) {
  config::DictationMode m;
  m.id = "email";
  m.name = "Email";
  m.voice_model = {std::move(provider), std::move(model)};
  return m;
}

TEST(LocalModels, TableAndPaths) {
  TempDataDir data;
  const auto table = models::local_model_catalog();
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].id, "sensevoice");
  EXPECT_EQ(table[1].id, "whisper_base");
  EXPECT_EQ(table[2].id, "parakeet_tdt_06b");
  EXPECT_EQ(table[3].id, "moonshine_small");
  EXPECT_EQ(table[3].file_name, "sherpa-onnx-moonshine-tiny-en.tar.bz2");
  EXPECT_EQ(table[1].size_mb, 142u);

  const fs::path dir = data.root() / "dikto" / "models";
  EXPECT_EQ(models::models_dir(data.dir()), dir);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(models::model_path(data.dir(), "sensevoice", table[0]), dir / "sensevoice");
  EXPECT_EQ(models::model_path(data.dir(), "whisper_base", table[1]), dir / "ggml-whisper-base.bin");
  EXPECT_EQ(models::find_local_model("SenseVoice"), nullptr);
}

TEST(LocalModels, InstalledIsWhatTheDiskHoldsNow) {
  TempDataDir data;
  const fs::path dir = *models::models_dir(data.dir());
  EXPECT_FALSE(models::is_model_installed(data.dir(), "sensevoice"));
  EXPECT_FALSE(models::has_ready_local_model(data.dir()));

  // The archive's download alone is not an install; the unpacked folder is.
  std::ofstream(dir / "sherpa-onnx-sensevoice.tar.bz2") << "x";
  EXPECT_FALSE(models::is_model_installed(data.dir(), "sensevoice"));
  fs::create_directories(dir / "sensevoice");
  EXPECT_TRUE(models::is_model_installed(data.dir(), "sensevoice"));
  EXPECT_FALSE(models::is_model_installed(data.dir(), "SenseVoice"));  // ids are case-sensitive
  EXPECT_FALSE(models::is_model_installed(data.dir(), "nope"));

  // A file where an archive model's folder belongs is not an install.
  std::ofstream(dir / "moonshine_small") << "x";
  EXPECT_FALSE(models::is_model_installed(data.dir(), "moonshine_small"));
  // Anything at a single-file model's path is, a folder too.
  fs::create_directories(dir / "ggml-whisper-base.bin");
  EXPECT_TRUE(models::is_model_installed(data.dir(), "whisper_base"));

  // Ready needs the engine of an installed model: whisper's runtime readies
  // whisper_base, not sensevoice.
  data.install_runtime_for("whisper_base");
  EXPECT_TRUE(sidecars::is_sidecar_installed_for_model(data.dir(), "whisper_base"));
  EXPECT_FALSE(sidecars::is_sidecar_installed_for_model(data.dir(), "sensevoice"));
  EXPECT_TRUE(models::has_ready_local_model(data.dir()));
  fs::remove_all(dir / "ggml-whisper-base.bin");  // removed by hand: noticed at once
  EXPECT_FALSE(models::has_ready_local_model(data.dir()));
}

TEST(LocalModels, NoDataFolderMeansNothingInstalled) {
  TempDataDir data;
  std::ofstream(data.root()) << "";  // a file where the data folder's parent should be
  EXPECT_FALSE(models::models_dir(data.dir()).has_value());
  EXPECT_FALSE(models::is_model_installed(data.dir(), "whisper_base"));
  EXPECT_FALSE(sidecars::is_sidecar_installed(data.dir(), "whisper-cpp"));
  EXPECT_FALSE(models::has_ready_local_model(data.dir()));
  // No data folder at all.
  EXPECT_EQ(models::models_dir(fs::path()).error(), "No project dir");
  EXPECT_FALSE(models::is_model_installed(fs::path(), "whisper_base"));
}

TEST(Sidecars, EnginesAndReleases) {
  TempDataDir data;
  EXPECT_EQ(sidecars::engine_for_model("parakeet_tdt_06b"), "sherpa-onnx");
  EXPECT_EQ(sidecars::engine_for_model("whisper_base"), "whisper-cpp");
  EXPECT_EQ(sidecars::engine_for_model("Whisper_base"), std::nullopt);
  EXPECT_FALSE(sidecars::is_sidecar_installed_for_model(data.dir(), "unknown"));

  const auto win = sidecars::sidecar_release("whisper-cpp", "windows", "x86_64");
  ASSERT_TRUE(win);
  EXPECT_TRUE(win->download_url.ends_with("/v1.9.2/whisper-bin-x64.zip")) << win->download_url;
  EXPECT_EQ(win->binary_path, "whisper-server.exe");
  EXPECT_EQ(win->archive_kind, sidecars::ArchiveKind::Zip);
  EXPECT_TRUE(sidecars::sidecar_release("sherpa-onnx", "macos", "x86_64"));
  EXPECT_TRUE(sidecars::sidecar_release("sherpa-onnx", "windows", "arm64"));
  EXPECT_FALSE(sidecars::sidecar_release("sherpa-onnx", "linux", "arm64"));  // arm64 is a windows name
  EXPECT_FALSE(sidecars::sidecar_release("whisper-cpp", "macos", "aarch64"));
  EXPECT_FALSE(sidecars::sidecar_release("sherpa-onnx", "windows", "x86"));

  if (sidecars::sidecar_release("sherpa-onnx", sidecars::build_os(), sidecars::build_arch())) {
    EXPECT_EQ(sidecars::sidecar_binary_path(data.dir(), "sherpa-onnx"),
              data.root() / "dikto" / "sidecars" / "sherpa-onnx" / "bin/sherpa-onnx-offline-websocket-server");
  }
  EXPECT_EQ(sidecars::sidecar_binary_path(data.dir(), "nope").error(), "Sidecar nope not available on this platform");
}

TEST(VoiceReadiness, MessagesAndCodes) {
  struct Row {
    const char* what;
    config::ModeModelRef voice;
    std::string key_provider;  // a key is stored for this provider when set
    bool model_installed;
    bool runtime_installed;
    std::optional<VoiceReadinessCode> code;
    std::string message;
  };
  const Row rows[] = {
      {"groq without key", {"groq", ""}, "", false, false, VoiceReadinessCode::CloudKeyMissing,
       "Voice recognition is not ready: add your Groq API key in Settings \u2192 AI & Models."},
      {"gemini keeps its id as name", {"gemini", ""}, "", false, false, VoiceReadinessCode::CloudKeyMissing,
       "Voice recognition is not ready: add your gemini API key in Settings \u2192 AI & Models."},
      {"groq with a key", {"groq", ""}, "groq", false, false, std::nullopt, ""},
      {"the key of another provider", {"openai", ""}, "groq", false, false, VoiceReadinessCode::CloudKeyMissing,
       "Voice recognition is not ready: add your OpenAI API key in Settings \u2192 AI & Models."},
      {"the maker's cloud", {"dikto_cloud", ""}, "", false, false, std::nullopt, ""},
      {"unknown provider", {" acme ", ""}, "", false, false, VoiceReadinessCode::UnknownProvider,
       "Voice recognition is not ready: unknown speech provider \"acme\"."},
      {"provider ids are case-sensitive", {"Groq", ""}, "Groq", false, false, VoiceReadinessCode::UnknownProvider,
       "Voice recognition is not ready: unknown speech provider \"Groq\"."},
      {"local model missing", {"local", "whisper_base"}, "", false, false, VoiceReadinessCode::LocalModelMissing,
       "Voice recognition is not ready: local model \"Whisper Base\" is not installed. Download it in Settings "
       "\u2192 Local providers."},
      {"runtime alone is not enough", {"local", "parakeet_tdt_06b"}, "", false, true,
       VoiceReadinessCode::LocalModelMissing,
       "Voice recognition is not ready: local model \"Parakeet TDT 0.6B\" is not installed. Download it in "
       "Settings \u2192 Local providers."},
      {"blank local model is sensevoice", {"local", "  "}, "", true, false, VoiceReadinessCode::LocalRuntimeMissing,
       "Voice recognition is not ready: install the runtime for \"SenseVoice\" in Settings \u2192 Local providers."},
      {"unknown local model", {"local", "tiny"}, "", false, false, VoiceReadinessCode::LocalModelMissing,
       "Voice recognition is not ready: local model \"tiny\" is not installed. Download it in Settings \u2192 "
       "Local providers."},
      {"local model ready", {"local", "moonshine_small"}, "", true, true, std::nullopt, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDataDir data;
    config::AppConfig c = config::default_app_config();
    c.provider_keys.clear();
    c.command_config.api_keys.clear();
    c.stt_config.api_keys.clear();
    if (!r.key_provider.empty()) c.provider_keys[r.key_provider] = " key ";
    const config::DictationMode mode = mode_on(r.voice.provider, r.voice.model_id);
    const std::string id = r.voice.model_id.find_first_not_of(' ') == std::string::npos ? "sensevoice"
                                                                                        : r.voice.model_id;
    if (r.model_installed) data.install_model(id);
    if (r.runtime_installed) data.install_runtime_for(id);

    const auto got = check_voice_readiness(c, mode, data.dir());
    if (!r.code) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(voice_readiness_code_text(got->code), voice_readiness_code_text(*r.code));
    EXPECT_EQ(got->message, r.message);
  }
}

TEST(VoiceReadiness, CodeTexts) {
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::LocalModelMissing), "local_model_missing");
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::LocalRuntimeMissing), "local_runtime_missing");
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::CloudKeyMissing), "cloud_key_missing");
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::NoProvider), "no_provider");
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::UnknownProvider), "unknown_provider");
}

}  // namespace
}  // namespace dikto::stt
