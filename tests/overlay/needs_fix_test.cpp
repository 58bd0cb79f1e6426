/*
 * Checks that needs_fix_for_active_mode turns the active mode's voice-model problem into a code, a
 * short message and the mode id, or gives nullopt when the mode can transcribe. Each row builds
 * settings in which only Deepgram has a key, then points the "email" mode at a different provider
 * or local model.
 */
#include "overlay/needs_fix.hpp"

#include <gtest/gtest.h>

#include "stt/temp_data_dir.hpp"

namespace dikto::overlay {
namespace {

using stt::testing::TempDataDir;

// Builds a mode whose name is "mode " plus its id, with the given voice model and other fields
// left at their defaults.
config::DictationMode mode(std::string id, config::ModeModelRef voice) {
  config::DictationMode m;
  m.id = std::move(id);
  m.name = "mode " + m.id;
  m.voice_model = std::move(voice);
  return m;
}

TEST(NeedsFixForActiveMode, ShortTextsForTheActiveModesProblem) {
  struct Row {
    const char* what;
    std::string active;
    config::ModeModelRef email_voice;
    bool install_model;
    std::optional<NeedsFixFields> expected;
  };
  const Row rows[] = {
      {"cloud key missing", "email", {"groq", ""}, false, NeedsFixFields{"cloud_key_missing", "Add API key", "email"}},
      {"model missing", "email", {"local", "sensevoice"}, false,
       NeedsFixFields{"local_model_missing", "Install the model", "email"}},
      {"runtime missing", "email", {"local", "whisper_base"}, true,
       NeedsFixFields{"local_runtime_missing", "Install the runtime", "email"}},
      {"unknown provider", "email", {"acme", ""}, false,
       NeedsFixFields{"unknown_provider", "Can't use this profile", "email"}},
      {"ready", "email", {"deepgram", ""}, false, std::nullopt},
      // A stale active id resolves to "default", which inherits deepgram (with a key).
      {"stale id falls back to default", "gone", {"acme", ""}, false, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDataDir data;
    config::AppConfig c = config::default_app_config();
    // All key maps are emptied so that the only key is Deepgram's. A provider other than deepgram
    // then has no key, as the "groq" row expects.
    c.provider_keys.clear();
    c.command_config.api_keys.clear();
    c.stt_config.api_keys.clear();
    c.provider_keys["deepgram"] = "dg";
    c.voice_model = {"deepgram", ""};
    // The default mode inherits the global Deepgram model, and only "email" varies per row.
    c.modes = {mode("default", {"inherit", ""}), mode("email", r.email_voice)};
    c.active_mode_id = r.active;
    // Installing whisper_base's files clears the model problem, so the row expects the runtime to
    // be reported missing instead.
    if (r.install_model) data.install_model(r.email_voice.model_id);
    // Each row has its own fresh data folder, so a model installed for one row is absent in the
    // others.
    EXPECT_EQ(needs_fix_for_active_mode(c, data.dir()), r.expected);
  }
}

}  // namespace
}  // namespace dikto::overlay
