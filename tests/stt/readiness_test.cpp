/*
 * Exercises the local-model catalog, install and readiness checks, engine sidecar releases, model
 * folder layout for the sherpa server, memory requirements, and the voice readiness messages for a
 * dictation mode. Each test builds its own TempDataDir and creates files and folders by hand, so
 * each result reflects only what is on disk at the moment of the call. check_voice_readiness ties
 * these together: it looks at the mode's provider, the stored keys, the installed model and its
 * engine's runtime.
 */
#include "stt/readiness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "stt/model_layout.hpp"
#include "stt/models.hpp"
#include "stt/sidecars.hpp"
#include "temp_data_dir.hpp"

namespace dikto::stt {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;

// Only voice_model varies between callers; the id and name are fixed.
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

  // models_dir lies under dikto/models in the data root, and the call creates it, as is_directory
  // shows.
  const fs::path dir = data.root() / "dikto" / "models";
  EXPECT_EQ(models::models_dir(data.dir()), dir);
  EXPECT_TRUE(fs::is_directory(dir));
  // An archive model lives in a folder named by its id, and a single-file model lives at its file
  // name.
  EXPECT_EQ(models::model_path(data.dir(), "sensevoice", table[0]), dir / "sensevoice");
  EXPECT_EQ(models::model_path(data.dir(), "whisper_base", table[1]), dir / "ggml-whisper-base.bin");
  // Catalog lookups are case-sensitive, so "SenseVoice" finds nothing.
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
  // With a file where the root should be, the models folder cannot be created. Every check below
  // then reports nothing installed instead of failing.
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

  // Release lookup takes the engine, the OS name and the arch name. The download URL, binary path
  // and archive kind all come from that one entry.
  const auto win = sidecars::sidecar_release("whisper-cpp", "windows", "x86_64");
  ASSERT_TRUE(win);
  EXPECT_TRUE(win->download_url.ends_with("/v1.9.2/whisper-bin-x64.zip")) << win->download_url;
  EXPECT_EQ(win->binary_path, "whisper-server.exe");
  EXPECT_EQ(win->archive_kind, sidecars::ArchiveKind::Zip);
  EXPECT_TRUE(sidecars::sidecar_release("sherpa-onnx", "macos", "x86_64"));
  EXPECT_TRUE(sidecars::sidecar_release("sherpa-onnx", "windows", "arm64"));
  EXPECT_FALSE(sidecars::sidecar_release("sherpa-onnx", "linux", "arm64"));  // arm64 is a windows name
  // whisper-cpp has no macOS aarch64 build, while sherpa-onnx has one for macOS x86_64 and for
  // windows arm64.
  EXPECT_FALSE(sidecars::sidecar_release("whisper-cpp", "macos", "aarch64"));
  EXPECT_FALSE(sidecars::sidecar_release("sherpa-onnx", "windows", "x86"));

  // The path is checked only when the build platform has a sherpa-onnx release. It joins
  // dikto/sidecars/<engine> with the release's binary path.
  if (sidecars::sidecar_release("sherpa-onnx", sidecars::build_os(), sidecars::build_arch())) {
    EXPECT_EQ(sidecars::sidecar_binary_path(data.dir(), "sherpa-onnx"),
              data.root() / "dikto" / "sidecars" / "sherpa-onnx" / "bin/sherpa-onnx-offline-websocket-server");
  }
  // An engine without a release reports its name in the error.
  EXPECT_EQ(sidecars::sidecar_binary_path(data.dir(), "nope").error(), "Sidecar nope not available on this platform");
}

TEST(LocalModels, DownloadPathAndMemoryNeeds) {
  TempDataDir data;
  // The partial download sits beside the final file with ".part" appended. Here data.dir() is the
  // dikto folder, since models_dir is root/dikto/models.
  EXPECT_EQ(models::model_part_path(data.dir(), *models::find_local_model("whisper_base")),
            data.dir() / "models" / "ggml-whisper-base.bin.part");

  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Row {
    const char* id;
    std::uint64_t memory;
    std::optional<std::string> reason;  // none: it can run
  };
  // sensevoice and moonshine_small need 2 GiB, and whisper_base and parakeet_tdt_06b need 4 GiB.
  // The reason gives memory in GiB to one decimal, so 2 GiB minus one byte shows 2.0 yet fails,
  // 1.25 GiB shows 1.2, and 3.99 GiB shows 4.0 yet fails. Ids outside the catalog, even a
  // differently cased one, can run with no memory at all.
  const Row rows[] = {
      {"sensevoice", 2 * kGiB, std::nullopt},
      {"sensevoice", 2 * kGiB - 1, "Requires at least 2GB RAM (You have 2.0GB)"},
      {"moonshine_small", 5 * kGiB / 4, "Requires at least 2GB RAM (You have 1.2GB)"},
      {"whisper_base", static_cast<std::uint64_t>(3.99 * static_cast<double>(kGiB)),
       "Requires at least 4GB RAM (You have 4.0GB)"},
      {"whisper_base", 4 * kGiB, std::nullopt},
      {"parakeet_tdt_06b", 3 * kGiB, "Requires at least 4GB RAM (You have 3.0GB)"},
      {"tiny", 0, std::nullopt},
      {"SenseVoice", 0, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.id) + " " + std::to_string(r.memory));
    const auto check = models::check_model_requirements(r.id, r.memory);
    // can_run is true exactly when there is no reason.
    EXPECT_EQ(check, (models::ModelRequirementsCheck{!r.reason, r.reason}));
  }
  EXPECT_EQ(models::model_requirements_json({false, "why"}), R"({"can_run":false,"reason":"why"})");
}

TEST(ModelLayout, RootOnnxFilesAndServerArguments) {
  TempDataDir data;
  const auto folder = [&](const std::string& name, std::initializer_list<const char*> files) {
    const fs::path dir = data.root() / name;
    fs::create_directories(dir);
    for (const char* f : files) {
      fs::create_directories((dir / f).parent_path());
      std::ofstream(dir / f) << "x";
    }
    return dir;
  };

  // The root: the folder itself, else its only subfolder, one level deep.
  const fs::path both = folder("both", {"tokens.txt", "sub/tokens.txt"});
  // tokens.txt at the top wins even when a subfolder also has one.
  EXPECT_EQ(models::find_model_root(both), both);
  const fs::path one = folder("one", {"one/tokens.txt", "readme.md", "LICENSE"});
  // Loose files are not counted as subfolders, so the single folder "one" is taken.
  EXPECT_EQ(models::find_model_root(one), one / "one");
  const char* const kNoTokens = "Could not find tokens.txt in model directory or its subdir";
  EXPECT_EQ(models::find_model_root(folder("two", {"a/tokens.txt", "b/x"})).error(), kNoTokens);
  EXPECT_EQ(models::find_model_root(folder("deep", {"a/b/tokens.txt"})).error(), kNoTokens);
  EXPECT_EQ(models::find_model_root(folder("empty", {})).error(), kNoTokens);
  EXPECT_EQ(models::find_model_root(one / "readme.md").error(), "Model path is not a directory");

  // The first file whose extension is exactly onnx and whose stem starts with the prefix.
  const fs::path onnx = folder("onnx", {"encoder.onnx.bak", "encoder.ONNX"});
  // Neither "encoder.onnx.bak" (extension .bak) nor "encoder.ONNX" (case differs) counts, and the
  // error names the prefix with "*.onnx".
  EXPECT_EQ(models::find_onnx_file(onnx, "encoder").error(), "No encoder*.onnx found in " + onnx.string());
  std::ofstream(onnx / "encoder.onnx") << "x";
  // The prefix need not be the whole stem: "encode" finds encoder.onnx.
  EXPECT_EQ(models::find_onnx_file(onnx, "encode"), onnx / "encoder.onnx");

  struct Row {
    const char* what;
    std::initializer_list<const char*> files;
    std::vector<std::string> options;  // after --port and --tokens; the error when `fails`
    bool fails = false;
  };
  // An int8 single model is chosen over a plain one, and Moonshine's four files are chosen over a
  // model.onnx. A missing transducer part fails naming that part. Three of the Moonshine four fail
  // with the encoder message, since encode.int8.onnx does not start with the prefix "encoder".
  const Row rows[] = {
      {"the int8 SenseVoice model wins", {"model.onnx", "model.int8.onnx"}, {"--sense-voice-model=model.int8.onnx"}},
      {"SenseVoice", {"model.onnx"}, {"--sense-voice-model=model.onnx"}},
      {"transducer",
       {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"},
       {"--encoder=encoder.int8.onnx", "--decoder=decoder.int8.onnx", "--joiner=joiner.int8.onnx"}},
      {"transducer without its joiner", {"encoder.int8.onnx", "decoder.int8.onnx"}, {"No joiner*.onnx found in "}, true},
      {"Moonshine over a model.onnx",
       {"preprocess.onnx", "encode.int8.onnx", "uncached_decode.int8.onnx", "cached_decode.int8.onnx", "model.onnx"},
       {"--moonshine-preprocessor=preprocess.onnx", "--moonshine-encoder=encode.int8.onnx",
        "--moonshine-uncached-decoder=uncached_decode.int8.onnx", "--moonshine-cached-decoder=cached_decode.int8.onnx"}},
      {"three of the Moonshine four", {"preprocess.onnx", "encode.int8.onnx", "cached_decode.int8.onnx"},
       {"No encoder*.onnx found in "}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::path root = folder(std::string("root ") + r.what, r.files);
    std::ofstream(root / "tokens.txt") << "x";
    // Every root gets a tokens.txt. 10080 only sets the port written into the first argument.
    const auto args = models::sherpa_server_args(root, 10080);
    if (r.fails) {
      ASSERT_FALSE(args.has_value());
      EXPECT_EQ(args.error(), r.options[0] + root.string());
      continue;
    }
    ASSERT_TRUE(args.has_value()) << args.error();
    std::vector<std::string> want = {"--port=10080", "--tokens=" + (root / "tokens.txt").string()};
    for (const std::string& o : r.options) {
      const auto eq = o.find('=');
      // Each expected option joins the root with the file name after '=', so the arguments carry
      // full paths under the model root.
      want.push_back(o.substr(0, eq + 1) + (root / o.substr(eq + 1)).string());
    }
    EXPECT_EQ(*args, want);
  }
  // Without tokens no model file is looked for.
  const fs::path bare = folder("bare", {"model.onnx"});
  EXPECT_EQ(models::sherpa_server_args(bare, 10080).error(), "tokens.txt not found in " + bare.string());
}

TEST(Sidecars, ModelsAndTheirEngines) {
  TempDataDir data;
  // Dependent models come in catalog order, and engine names are case-sensitive.
  EXPECT_EQ(sidecars::dependent_model_ids("sherpa-onnx"),
            (std::vector<std::string>{"sensevoice", "parakeet_tdt_06b", "moonshine_small"}));
  EXPECT_EQ(sidecars::dependent_model_ids("whisper-cpp"), std::vector<std::string>{"whisper_base"});
  EXPECT_TRUE(sidecars::dependent_model_ids("Whisper-cpp").empty());
  EXPECT_EQ(sidecars::sidecar_binary_path_for_model(data.dir(), "tiny").error(), "No sidecar for model tiny");

  EXPECT_TRUE(sidecars::is_sidecar_available_for_model("whisper_base", "windows", "x86_64"));
  EXPECT_FALSE(sidecars::is_sidecar_available_for_model("Whisper_Base", "windows", "x86_64"));
  // Availability needs both an engine for the model and a release for that platform. whisper_base
  // on macOS aarch64 has no whisper-cpp build, while moonshine_small runs there through
  // sherpa-onnx.
  EXPECT_FALSE(sidecars::is_sidecar_available_for_model("whisper_base", "macos", "aarch64"));
  EXPECT_TRUE(sidecars::is_sidecar_available_for_model("moonshine_small", "macos", "aarch64"));
  EXPECT_FALSE(sidecars::is_sidecar_available_for_model("sensevoice", "linux", "arm64"));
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
    // All three key maps are emptied so the default config supplies no key. Only the row's
    // provider gets one, padded with spaces, and it still counts.
    c.provider_keys.clear();
    c.command_config.api_keys.clear();
    c.stt_config.api_keys.clear();
    if (!r.key_provider.empty()) c.provider_keys[r.key_provider] = " key ";
    const config::DictationMode mode = mode_on(r.voice.provider, r.voice.model_id);
    // A model id of spaces only is treated as sensevoice, as the readiness check does, so the
    // fixtures install the model it will look for.
    const std::string id = r.voice.model_id.find_first_not_of(' ') == std::string::npos ? "sensevoice"
                                                                                        : r.voice.model_id;
    if (r.model_installed) data.install_model(id);
    if (r.runtime_installed) data.install_runtime_for(id);

    // Nothing is returned when the mode is ready. Per the rows, the provider is checked first: ids
    // are case-sensitive, and the message shows them trimmed and quoted. The cloud key comes next,
    // which dikto_cloud does not need and gemini names by its raw id. Then comes the local model,
    // shown by display name or raw id, and last its runtime.
    const auto got = check_voice_readiness(c, mode, data.dir());
    if (!r.code) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    // Codes are compared through their text forms.
    EXPECT_EQ(voice_readiness_code_text(got->code), voice_readiness_code_text(*r.code));
    EXPECT_EQ(got->message, r.message);
  }
}

TEST(VoiceReadiness, CodeTexts) {
  // Each code maps to a fixed snake_case text.
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::LocalModelMissing), "local_model_missing");
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::LocalRuntimeMissing), "local_runtime_missing");
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::CloudKeyMissing), "cloud_key_missing");
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::NoProvider), "no_provider");
  EXPECT_EQ(voice_readiness_code_text(VoiceReadinessCode::UnknownProvider), "unknown_provider");
}

}  // namespace
}  // namespace dikto::stt
