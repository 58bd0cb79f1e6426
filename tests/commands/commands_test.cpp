// The commands bound by the command layer: its own commands, and those of the
// hotkey, audio, history, logging and model subsystems, called as a page
// calls them.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/sim_helpers.hpp"
#include "config/store.hpp"
#include "harness.hpp"
#include "history/history_store.hpp"
#include "history/recording.hpp"
#include "history/transcription_saved.hpp"
#include "hotkey/engine.hpp"
#include "stt/catalog/model_catalog.hpp"
#include "stt/sidecars.hpp"
#include "support/audio_tools.hpp"

namespace dikto::commands {
namespace {

using namespace testing;

// Builds the exact text the dispatcher answers when an argument fails to decode: the key and the
// command name in backticks, then the decoder's reason, so the expected errors below are spelled
// once.
std::string bad_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Each row is a command name, its JSON payload and the whole answer expected, so both the success
// value and the precise error text are pinned.
TEST(LayerCommands, AnswersOfTheWrapperBodies) {
  Harness h;
  // remove_dikto refuses with this message whatever deleteData says, but only after its arguments
  // decode: a string or a missing key gets the argument error instead.
  const std::string unavailable = "Remove Dikto is not available in this build.";
  const struct {
    const char* name;
    const char* payload;
    platform::InvokeResponse answer;
  } cases[] = {
      {"remove_dikto", R"({"deleteData":true})", error(unavailable)},
      {"remove_dikto", R"({"deleteData":false})", error(unavailable)},
      {"remove_dikto", R"({"deleteData":"yes"})",
       error(bad_args("deleteData", "remove_dikto", R"(invalid type: string "yes", expected a boolean)"))},
      {"remove_dikto", "{}",
       error(bad_args("deleteData", "remove_dikto", "command remove_dikto missing required key deleteData"))},
      {"remove_dikto_available", "{}", ok("false")},
      {"ui_hold_edge", R"({"down":true})", ok("null")},
      {"ui_hold_edge", R"({"down":null})",
       error(bad_args("down", "ui_hold_edge", "invalid type: null, expected a boolean"))},
      {"prime_macos_accessibility", "{}", ok("null")},
      {"is_beta_build", "{}", ok("true")},  // 1.0.0-beta.5
  };
  // SCOPED_TRACE adds the name and payload to any failure, since several rows share a command
  // name.
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.payload));
    EXPECT_EQ(h.call(c.name, c.payload), c.answer);
  }
}

TEST(LayerCommands, PreReleaseRule) {
  const struct {
    const char* version;
    bool prerelease;
  } cases[] = {{"1.0.0", false}, {"1.0.0-", false}, {"1.0.0-beta.5", true}, {"2.0-rc1-x", true}, {"-", false},
               {"-a", true}};
  for (const auto& c : cases) EXPECT_EQ(config::is_prerelease_version(c.version), c.prerelease) << c.version;
}

TEST(LayerCommands, HotkeysPausedFlag) {
  Harness h;
  ASSERT_FALSE(hotkey::hotkeys_paused());  // false at the start of the process
  // The paused flag belongs to the hotkey subsystem rather than to the harness, which is why the
  // test ends by setting it back to false for the tests that follow.
  EXPECT_EQ(h.call("set_hotkeys_paused", R"({"paused":true})"), ok("null"));
  EXPECT_TRUE(hotkey::hotkeys_paused());
  // An integer is not taken as a boolean; the decoder names the found type and value, here integer
  // `1`.
  EXPECT_EQ(h.call("set_hotkeys_paused", R"({"paused":1})"),
            error(bad_args("paused", "set_hotkeys_paused", "invalid type: integer `1`, expected a boolean")));
  EXPECT_TRUE(hotkey::hotkeys_paused());  // a refused call changes nothing
  EXPECT_EQ(h.call("set_hotkeys_paused", R"({"paused":false})"), ok("null"));
  EXPECT_FALSE(hotkey::hotkeys_paused());
}

TEST(LayerCommands, DatabaseStatus) {
  Harness h;
  // data.db lives directly in the state's configuration folder; the assertion makes sure the first
  // call below starts from no database.
  const auto db = h.t.state->config_dir / "data.db";
  ASSERT_FALSE(std::filesystem::exists(db));
  EXPECT_EQ(h.call("get_db_status"), ok(R"({"ok":true})"));  // the first open creates it
  EXPECT_TRUE(std::filesystem::exists(db));
  EXPECT_EQ(h.call("get_db_status"), ok(R"({"ok":true})"));

  // A configuration folder under a regular file cannot hold a database.
  std::ofstream(h.t.dir.path() / "plain-file") << "x";
  // Pointing config_dir beneath a regular file makes the folder impossible to create, so opening
  // the database must fail.
  h.t.state->config_dir = h.t.dir.path() / "plain-file" / "dikto";
  // A failed open is reported inside a successful answer as ok:false, not as a command error.
  EXPECT_EQ(h.call("get_db_status"), ok(R"({"ok":false})"));
}

TEST(LayerCommands, LoggingStateIsForcedOnAPreReleaseBuild) {
  for (const bool prerelease : {true, false}) {
    // The third harness argument says whether the build is a pre-release; the loop checks both
    // values.
    Harness h(all_commands(), std::nullopt, prerelease);
    // Logging is switched off, so a true "forced" can only come from the build being a
    // pre-release, while "enabled" still reports the configuration as set.
    h.t.state->logger->reconfigure({.enabled = false, .level = config::LogLevel::Warn, .max_records = 300});
    EXPECT_EQ(h.call("get_logging_state"),
              ok(fmt::format(R"({{"enabled":false,"level":"Warn","max_records":300,"forced":{}}})", prerelease)));
  }
}

TEST(LayerCommands, TranscriptionSavedPayload) {
  std::string out;
  // The fields are written in the order latency_ms then words_count, with no spaces, and the
  // output is compared as exact text.
  history::write_transcription_saved_payload(out, {1234, 56});
  EXPECT_EQ(out, R"({"latency_ms":1234,"words_count":56})");
}

TEST(SubsystemCommands, ModifierState) {
  Harness h;
  // The answer is four booleans; pressing left Shift turns on the third one only.
  EXPECT_EQ(h.call("get_modifier_state"), ok("[false,false,false,false]"));
  hotkey::update_modifiers(hotkey::Key::ShiftLeft, true);
  EXPECT_EQ(h.call("get_modifier_state"), ok("[false,false,true,false]"));
  // The key is released again because the modifier state is set through a free function rather
  // than the harness, and later tests expect all four false.
  hotkey::update_modifiers(hotkey::Key::ShiftLeft, false);
}

TEST(SubsystemCommands, AppLogEmpty) {
  Harness h;
  // A fresh harness has written no log record yet.
  EXPECT_EQ(h.call("get_app_log_empty"), ok("true"));
  h.t.state->logger->reconfigure({.enabled = true, .level = config::LogLevel::Info});  // logs that it is on
  // The single record written by reconfigure is enough for the log to count as non-empty.
  EXPECT_EQ(h.call("get_app_log_empty"), ok("false"));
}

TEST(SubsystemCommands, ModelCatalog) {
  Harness h;
  // The command's answer is compared with the catalog function's text as it is, so the two must
  // produce the same JSON string.
  EXPECT_EQ(h.call("get_model_catalog"), ok(stt::catalog::get_model_catalog()));
}

TEST(SubsystemCommands, LocalModelQuestions) {
  Harness h;
  // 1.25 GiB: shown with one digit, the comparison on the exact value.
  h.t.system_info->set_total_memory((std::uint64_t{5} << 30) / 4);
  // sensevoice needs 2GB, so 1.25 GiB is refused, and the message shows the amount as 1.2GB.
  EXPECT_EQ(h.call("check_model_requirements", R"({"modelId":"sensevoice"})"),
            ok(R"x({"can_run":false,"reason":"Requires at least 2GB RAM (You have 1.2GB)"})x"));
  // Exactly 2 GiB passes for sensevoice, so the limit counts as met when the memory equals it.
  h.t.system_info->set_total_memory(std::uint64_t{2} << 30);
  EXPECT_EQ(h.call("check_model_requirements", R"({"modelId":"sensevoice"})"), ok(R"({"can_run":true,"reason":null})"));
  EXPECT_EQ(h.call("check_model_requirements", R"({"modelId":"whisper_base"})"),
            ok(R"x({"can_run":false,"reason":"Requires at least 4GB RAM (You have 2.0GB)"})x"));
  // "tiny" runs at 2 GiB while whisper_base needs 4GB, so each model id carries its own limit.
  EXPECT_EQ(h.call("check_model_requirements", R"({"modelId":"tiny"})"), ok(R"({"can_run":true,"reason":null})"));
  // A number in place of a model id is refused at argument decoding.
  EXPECT_FALSE(h.call("check_model_requirements", R"({"modelId":5})").ok);

  EXPECT_EQ(h.call("is_sidecar_installed_for_model", R"({"modelId":"whisper_base"})"), ok("false"));
  // The sidecar path is worked out from the local data folder and the sidecar name; the test makes
  // sure this build has one before using it.
  const auto binary = stt::sidecars::sidecar_binary_path(h.t.state->local_data_dir, "whisper-cpp");
  ASSERT_TRUE(binary.has_value());
  std::filesystem::create_directories(binary->parent_path());
  // An empty file at that path is enough for the model to count as installed, so only the file's
  // existence is checked.
  std::ofstream(*binary) << "";
  EXPECT_EQ(h.call("is_sidecar_installed_for_model", R"({"modelId":"whisper_base"})"), ok("true"));
  // The whisper-cpp binary does not make sensevoice installed: each model is tied to its own
  // sidecar.
  EXPECT_EQ(h.call("is_sidecar_installed_for_model", R"({"modelId":"sensevoice"})"), ok("false"));
  // The expected answer is worked out from the release table for the build's OS and architecture,
  // so the test holds on any host.
  EXPECT_EQ(h.call("is_sidecar_available_for_model", R"({"modelId":"whisper_base"})"),
            ok(stt::sidecars::sidecar_release("whisper-cpp", stt::sidecars::build_os(), stt::sidecars::build_arch())
                   ? "true"
                   : "false"));
  // Model ids match only with their exact case; "Whisper_Base" is unknown and answers false.
  EXPECT_EQ(h.call("is_sidecar_available_for_model", R"({"modelId":"Whisper_Base"})"), ok("false"));
}

TEST(SubsystemCommands, MicrophoneListAndTest) {
  Harness h;
  EXPECT_EQ(h.call("get_audio_devices"), ok("[]"));
  // With no input device the test recording cannot start, and the command answers with an error.
  EXPECT_FALSE(h.call("test_microphone_start").ok);  // nothing to record with

  // A simulated mono device at 16000 Hz that yields three samples; its name holds quotes so that
  // the JSON escaping of device names is checked.
  h.t.devices->add_device(audio::testing_support::sim_device("Desk \"USB\" mic", 16000, 1, {0.5f, -0.5f, 0.5f}));
  h.t.devices->set_default(0);
  // The default device is listed with the id "default" rather than an index.
  EXPECT_EQ(h.call("get_audio_devices"), ok(R"([{"id":"default","name":"Desk \"USB\" mic","is_default":true}])"));
  EXPECT_EQ(h.call("test_microphone_start"), ok("null"));
  {
    auto capture = h.t.state->audio_capture->lock_blocking();
    // Waits until all three samples have reached the capture, so the level and stop answers are
    // based on audio that has actually arrived.
    ASSERT_TRUE(audio::testing_support::wait_for_samples(*capture, 3));
  }
  const auto level = h.call("test_microphone_level");
  EXPECT_TRUE(level.ok);
  // The level is answered as a bare JSON number that std::stod can read.
  EXPECT_NO_THROW((void)std::stod(level.json));
  const auto stopped = h.call("test_microphone_stop");
  ASSERT_TRUE(stopped.ok) << stopped.json;
  EXPECT_TRUE(stopped.json.starts_with(R"({"level":)")) << stopped.json;
  // The stop answer ends with the device's own rate, 16000, after the level it begins with.
  EXPECT_TRUE(stopped.json.ends_with(R"(,"sample_rate":16000})")) << stopped.json;
  // Once listing fails, the device command answers the subsystem's message as its error text.
  h.t.devices->fail_listing("Audio system unavailable");
  EXPECT_EQ(h.call("get_audio_devices"), error("Audio system unavailable"));
}

TEST(SubsystemCommands, HistoryListSearchAndClear) {
  Harness h;
  const auto& dir = h.t.state->config_dir;
  // Three entries are saved straight into the store, two of them holding "milk" in different
  // cases.
  for (const char* text : {"buy milk", "call the bank", "Milk and honey"}) {
    ASSERT_TRUE(history::save_history_entry(dir, {.stt_mode = "Cloud", .session_mode = "dictation"}, 1000, text, 0));
  }
  const auto count = [](const platform::InvokeResponse& r) {
    return r.ok ? static_cast<int>(nlohmann::json::parse(r.json).size()) : -1;
  };
  EXPECT_EQ(count(h.call("get_history")), 3);
  // A null offset counts as absent, and the limit of 1 keeps one of the three entries.
  EXPECT_EQ(count(h.call("get_history", R"({"limit":1,"offset":null})")), 1);
  // Skipping 2 of 3 entries leaves one.
  EXPECT_EQ(count(h.call("get_history", R"({"offset":2})")), 1);
  // limit decodes as an unsigned 32-bit number, so -1 is refused.
  EXPECT_EQ(h.call("get_history", R"({"limit":-1})"),
            error(bad_args("limit", "get_history", "invalid value: integer `-1`, expected u32")));
  // "MILK" matches both "buy milk" and "Milk and honey", so search ignores case.
  EXPECT_EQ(count(h.call("search_history", R"({"query":"MILK"})")), 2);
  EXPECT_EQ(h.call("search_history"),
            error(bad_args("query", "search_history", "command search_history missing required key query")));

  EXPECT_EQ(h.call("clear_history"), ok("null"));
  // Clearing sends exactly one history-cleared event to the pages.
  EXPECT_EQ(h.t.pages->events_named("history-cleared").size(), 1u);
  EXPECT_EQ(h.call("get_history"), ok("[]"));
}

TEST(SubsystemCommands, RecordingsReachThePageAsWavBytes) {
  Harness h;
  const auto& dir = h.t.state->config_dir;
  // 24000 samples at 16000 Hz make 1.5 seconds of a quiet sine wave.
  std::vector<float> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
  ASSERT_TRUE(history::recording::save_recording(dir, "rec-1", samples, 16000, false).has_value());

  // The recording is looked up by the id it was saved under.
  const auto answer = h.call("get_recording", R"({"entryId":"rec-1"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  ASSERT_TRUE(answer.bytes.has_value());
  // A bytes answer carries no JSON text alongside the bytes.
  EXPECT_TRUE(answer.json.empty());
  // 44 header bytes plus 2 bytes for each 16-bit mono sample: 44 + 48000 = 48044.
  EXPECT_EQ(answer.bytes->size(), 44u + 2 * samples.size());

  // Independent readers of the file the page would make of it.
  test_audio::TempDir tmp;
  const auto wav = tmp.path() / "r.wav";
  std::ofstream(wav, std::ios::binary)
      .write(reinterpret_cast<const char*>(answer.bytes->data()), static_cast<std::streamsize>(answer.bytes->size()));
  // Each outside reader runs only when it is installed, so the test does not depend on either
  // tool.
  if (test_audio::have_program("python3")) {
    // Python's wave module must read 1 channel, 2-byte samples, 16000 Hz and 24000 frames; any
    // mismatch exits with 1.
    EXPECT_EQ(test_audio::run({"python3", "-c",
                               "import sys, wave; w = wave.open(sys.argv[1]); "
                               "sys.exit(0 if (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) "
                               "== (1, 2, 16000, 24000) else 1)",
                               wav.string()}),
              0);
  }
  if (test_audio::have_program("soxi")) {
    const auto log = tmp.path() / "soxi.log";
    // The two soxi runs write to one log, the sample count first and then the rate, as the
    // expected text shows.
    ASSERT_EQ(test_audio::run_to_log({"soxi", "-s", wav.string()}, log.string()), 0);
    ASSERT_EQ(test_audio::run_to_log({"soxi", "-r", wav.string()}, log.string()), 0);
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "24000\n16000\n");
  }

  // Each of these ids gets the same "No recording" answer: an unknown id, the empty id, 65
  // characters, a dot, a non-ASCII id and a path with "..".
  for (const std::string& id : {std::string("missing"), std::string(), std::string(65, 'a'), std::string("a.b"),
                               std::string("\xc3\xa9"), std::string("../x")}) {
    EXPECT_EQ(h.call("get_recording", nlohmann::json({{"entryId", id}}).dump()),
              error("No recording for this entry"))
        << id;
  }
  EXPECT_EQ(h.call("get_recording"),
            error(bad_args("entryId", "get_recording", "command get_recording missing required key entryId")));
  // A file that exists for the entry but holds no audio makes the call fail; the message is not
  // checked.
  std::ofstream(dir / "recordings" / "bad.opus") << "not audio";
  const auto broken = h.call("get_recording", R"({"entryId":"bad"})");
  EXPECT_FALSE(broken.ok);
}

}  // namespace
}  // namespace dikto::commands
