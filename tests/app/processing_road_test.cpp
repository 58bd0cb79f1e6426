// A dictation through the application as assembled: a spoken sentence goes
// to a loopback fake of the Groq transcription service, and its text lands in
// the focused window of the sim desktop, typed and pasted; data.db holds the
// entry and today's statistics. Once from a finished recording handed to the
// processing task, once from the hold hotkey pressed on the sim keyboard
// while the sentence plays into the sim microphone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/sim_app.hpp"
#include "config/codec/app_config_codec.hpp"
#include "config/effective.hpp"
#include "core/text.hpp"
#include "hotkey/engine.hpp"
#include "commands/all_commands.hpp"
#include "platform/command_bridge.hpp"
#include "platform/sim/sim_calls.hpp"
#include "platform/sim/sim_shell.hpp"
#include "support/audio_tools.hpp"
#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "history/database.hpp"
#include "history/recording.hpp"
#include "modes/prompt/polish_prompt.hpp"
#include "session/dictation_actions.hpp"
#include "session/dictation_session.hpp"
#include "core/time.hpp"
#include "support/fake_http_server.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/linux/linux_system_info.hpp"
#include "platform/linux/posix_process_launcher.hpp"
#include "stt/fake_engines.hpp"
#include "stt/lifecycle.hpp"

namespace dikto::app::testing {
namespace {

// Reads the whole file as raw bytes through stream-buffer iterators. A file that cannot be opened
// leaves the stream failed and gives an empty string, not an error, so callers see failure only as
// missing content.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sentence spoken by espeak-ng, as 16 kHz mono samples.
std::vector<float> spoken_sentence(const test_audio::TempDir& tmp) {
  // Both files sit in the test's temporary folder, so each test that calls this gets its own
  // copies and nothing leaks between tests.
  const auto wav = tmp.path() / "spoken.wav";
  const auto raw = tmp.path() / "spoken.raw";
  // An empty vector is the only failure signal; every caller then checks for more than 16000
  // samples, so a failed speak or convert stops the test there.
  if (!test_audio::speak_to_wav("The quick brown fox jumps over the lazy dog.", wav)) return {};
  // sox rewrites the speech as headerless 16 kHz mono signed 16-bit samples, so the raw file is
  // exactly two bytes per sample with no header to skip.
  if (test_audio::run({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                       raw.string()}) != 0) {
    return {};
  }
  const std::string bytes = read_file(raw);
  // Integer division drops a trailing odd byte, so a truncated file loses at most that half-sample
  // instead of reading past the end.
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t v = 0;
    // memcpy copies the two bytes into an aligned int16_t, so the code never reads a possibly
    // misaligned pointer into the string buffer.
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    // Dividing by 32768 maps the int16 range onto [-1, 1): -32768 becomes -1.0 and 32767 about
    // 0.99997, the float scale the processing job's samples use.
    samples[i] = static_cast<float>(v) / 32768.0F;
  }
  return samples;
}

// Runs a Python snippet with arguments; its standard output.
std::string python(const test_audio::TempDir& tmp, const std::string& code, const std::vector<std::string>& args) {
  const auto out = tmp.path() / "python.out";
  // In `sh -c` the word after the script is $0, so the output path is $0, the code $1, and only
  // the first two extra arguments reach Python as sys.argv[1] and sys.argv[2]. Both stdout and
  // stderr go to the file, so a Python traceback appears in the compared string.
  std::vector<std::string> argv = {"sh", "-c", "python3 -c \"$1\" \"$2\" \"$3\" > \"$0\" 2>&1", out.string(), code};
  argv.insert(argv.end(), args.begin(), args.end());
  // The exit status is ignored; a failing snippet shows up as unexpected text in the returned
  // output, which the EXPECT_EQ callers then print.
  test_audio::run(argv);
  return read_file(out);
}

// A loopback Groq service answering every transcription with one sentence,
// in place of the real endpoint while it lives.
// Given several texts, answers them in turn (the last one repeats).
struct GroqFake : test::FakeHttpServer {
  // The default is the one sentence every test speaks; tests that need several answers pass their
  // own list in dictation order.
  explicit GroqFake(std::vector<std::string> texts = {"The quick brown fox jumps over the lazy dog."}) {
    std::vector<test::ScriptedReply> replies;
    for (const std::string& text : texts) {
      // Each text is spliced into the JSON body unescaped, so a text must not contain a double
      // quote or backslash, or the reply stops being valid JSON.
      replies.push_back({.status = 200,
                         .body = R"({"text":")" + text + R"(","language":"en"})",
                         .content_type = "application/json"});
    }
    // The replies are scripted for the transcription path only; any other route or method on this
    // server gets no scripted answer.
    on_sequence("POST", "/openai/v1/audio/transcriptions", std::move(replies));
    // The Groq endpoint is redirected process-wide to this loopback server, so the fake must
    // outlive every dictation that uses it; the destructor puts the endpoints back.
    http::set_endpoint(http::Service::Groq, base_url());
  }
  ~GroqFake() { http::reset_endpoints(); }
};

// data.db, read with Python's sqlite3: both entries with their text, provider
// and timing, and today's statistics row counting them.
void expect_two_entries_of(const test_audio::TempDir& tmp, const std::filesystem::path& db, const std::string& spoken) {
  // Offset 0 formats today's date as the daily_stats key; the row is looked up by that date, so a
  // run that crosses midnight could miss it.
  const std::string today = time::format_date(time::system_clock().now(), 0);
  // The query returns entries in creation order with the JSON timing decoded, then the daily_stats
  // tuple, so one string comparison covers both tables.
  const std::string rows = python(tmp,
                                  "import sys, sqlite3, json\n"
                                  "c = sqlite3.connect(sys.argv[1])\n"
                                  "for content, provider, timing in c.execute('SELECT content, stt_provider, "
                                  "pipeline_timing FROM entries ORDER BY created_at'):\n"
                                  "  t = json.loads(timing)\n"
                                  "  print(content, '|', provider, '|', t['stt']['provider'], t['stt_ms'] >= 0, "
                                  "t['total_ms'] >= t['stt_ms'])\n"
                                  "print(c.execute('SELECT transcriptions_count, words_count FROM daily_stats WHERE "
                                  "date = ?', (sys.argv[2],)).fetchone())",
                                  {db.string(), today});
  // Each entry line prints its content, the stt_provider column, the provider inside the timing
  // JSON, and two checks: stt_ms is not negative, and total_ms is at least stt_ms.
  const std::string entry = spoken + " | groq | groq True True\n";
  // "(2, 18)" is two transcriptions of the nine-word sentence: 2 × 9 = 18 words counted in today's
  // statistics.
  EXPECT_EQ(rows, entry + entry + "(2, 18)\n");
}

// Runs the pipeline twice from a finished recording, once typed and once under Auto, then checks
// delivery, the restored clipboard, the WAV sent and the stored rows.
TEST(ProcessingRoad, SpokenSentenceIsTranscribedDeliveredAndRecorded) {
  // The speech is generated and checked with external tools, so the test skips instead of failing
  // where any of them is absent.
  for (const char* tool : {"espeak-ng", "sox", "python3"}) {
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  test_audio::TempDir tmp;
  const std::vector<float> sentence = spoken_sentence(tmp);
  // More than 16000 samples means more than one second of 16 kHz audio, a guard that the synthesis
  // and conversion produced real speech.
  ASSERT_GT(sentence.size(), 16000U);

  // Created before the application starts so the Groq endpoint already points at the fake when the
  // first transcription is sent.
  GroqFake groq;

  async::VirtualTime desktop_time;
  auto keyboard = platform::sim::SimKeyboard::create();
  auto desktop = platform::sim::SimDesktop::create(keyboard);
  const auto editor = desktop->add_window(desktop->add_process("C:\\Tools\\editor.exe"), {"Editor", "draft - Editor"});
  // Activating the editor makes it the foreground window that the job's target_window names and
  // that delivery types into.
  desktop->activate(editor);

  SimApp sim;
  // The app's clipboard, foreground tracker and key synthesiser all come from the sim desktop, so
  // pasted and typed text lands in the desktop's editor text.
  sim.services.startup.clipboard = desktop->clipboard_ptr();
  sim.services.startup.foreground = desktop;
  sim.services.startup.make_key_synth = [keyboard]() -> Result<std::shared_ptr<platform::KeySynth>> {
    return keyboard->synth();
  };
  ASSERT_TRUE(sim.start());
  auto state = sim.state();
  auto processing = state->processing.get();
  // The processing task is installed by start(); without it spawn_process_dictation below would
  // dereference null.
  ASSERT_TRUE(processing) << "the application installs the processing task";

  const std::string spoken = "The quick brown fox jumps over the lazy dog.";
  for (config::InjectionMethod method : {config::InjectionMethod::Keystrokes, config::InjectionMethod::Auto}) {
    // Clearing the editor and seeding the clipboard each round lets the checks tell this round's
    // delivery apart and prove the clipboard is put back after a paste.
    desktop->set_text(editor, "");
    desktop->clipboard().put_text("copied earlier");
    state::ProcessingJob job;
    job.settings = config::clone_app_config(state->config->lock_blocking()->config);
    // The key goes into the job's own copy of the settings, so the stored configuration is never
    // changed by the test.
    job.settings.stt_config.api_keys["groq"] = "gsk_test_key_1234";
    job.settings.formatting.injection_method = method;
    job.languages = {"en"};
    job.samples = sentence;
    job.sample_rate = 16000;
    job.target_window = editor;
    job.target_app_name = "editor.exe";
    *state->processing_cancel->write_blocking() = job.cancel;  // as the hand-off does
    *state->audio_state->lock_blocking() = state::AudioState::Processing;
    processing->spawn_process_dictation(std::move(job));
    // The job runs asynchronously; returning to Idle is the signal that delivery and storage have
    // finished.
    ASSERT_TRUE(eventually([&] { return *state->audio_state->lock_blocking() == state::AudioState::Idle; }));
    EXPECT_EQ(desktop->text(editor), spoken);
  }
  // Typed the first time, pasted the second (Auto pastes).
  const auto keys = keyboard->sent();
  // The count covers every synthesised key with vk 'V' across both rounds, typed and pasted.
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const platform::SynthKey& k) { return k.vk == 'V'; }), 2);
  EXPECT_EQ(desktop->clipboard().text().value_or(""), "copied earlier");  // put back after the paste

  // The service received a 16 kHz mono 16-bit WAV of the sentence (the
  // silence around the speech cut off).
  ASSERT_EQ(groq.request_count(), 2U);
  const auto requests = groq.requests();
  // The request is multipart; the audio travels in the part named "file", and a null pointer here
  // means the form lacked it.
  const auto* file = requests.at(0).part("file");
  ASSERT_TRUE(file);
  // The audio is written to disk so Python's wave module can parse its header independently of the
  // app's encoder.
  std::ofstream(tmp.path() / "sent.wav", std::ios::binary) << file->data;
  // The frame count must fall between 80% and 100% of the input samples: trimmed silence may
  // shorten it, but nothing may lengthen it.
  EXPECT_EQ(python(tmp,
                   "import sys, wave\n"
                   "w = wave.open(sys.argv[1])\n"
                   "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), 0.8 * int(sys.argv[2]) <= w.getnframes() <= int(sys.argv[2]))",
                   {(tmp.path() / "sent.wav").string(), std::to_string(sentence.size())}),
            "16000 1 2 True\n");

  // data.db lives in the SimApp's own folder, the same one the app was started on.
  expect_two_entries_of(tmp, sim.dir.path() / "data.db", spoken);
}


// Windows-style virtual-key codes the sim keyboard takes for left Ctrl and left Win, the two keys
// of the default hold hotkey.
constexpr std::uint32_t kVkLeftControl = 0xA2;
constexpr std::uint32_t kVkLeftWin = 0x5B;

// Waits until `done` holds, longer than eventually(): a whole dictation
// under the sanitizers.
template <class F>
bool within_seconds(int seconds, F done) {
  // Polls every 10 ms, seconds × 100 times; for 20 that is 2000 polls, about 20 seconds, longer
  // than eventually() allows.
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last check after the loop catches a condition that became true during the final sleep.
  return done();
}

// Hands a finished recording to the installed processing task as the session
// does, and waits until the dictation is over.
bool process_and_wait(const std::shared_ptr<state::AppState>& state, state::ProcessingJob job, int seconds) {
  *state->processing_cancel->write_blocking() = job.cancel;
  *state->audio_state->lock_blocking() = state::AudioState::Processing;
  // Assumes the processing task is installed; the state is set before spawning so the Idle wait
  // observes this job's end.
  state->processing.get()->spawn_process_dictation(std::move(job));
  // Returns false on timeout, so callers wrap it in ASSERT_TRUE to stop before reading
  // half-delivered text.
  return within_seconds(seconds, [&] { return *state->audio_state->lock_blocking() == state::AudioState::Idle; });
}

// A loopback OpenAI chat service answering the polish requests in turn.
struct OpenAiFake : test::FakeHttpServer {
  explicit OpenAiFake(std::vector<test::ScriptedReply> replies) {
    // Replies are consumed in request order; the tests count them to match each dictation to its
    // answer.
    on_sequence("POST", "/v1/chat/completions", std::move(replies));
    // Redirects the OpenAI endpoint to the loopback server for the rest of the process; this
    // struct has no destructor that resets it.
    http::set_endpoint(http::Service::OpenAi, base_url());
  }
};

// Builds a non-streamed chat completion with a single choice whose message content is `content`.
test::ScriptedReply chat_reply(const std::string& content) {
  const nlohmann::json body = {
      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}}};
  return {.status = 200, .body = body.dump(), .content_type = "application/json"};
}

// The maker's decision service: the polish dropped substance (0.7).
struct DecideFake : test::FakeHttpServer {
  // One scripted reply, repeated for every decision request, reporting a dropped_substance value
  // of 0.7.
  DecideFake() {
    on_sequence("POST", "/api/ai/decide",
                {{.status = 200,
                  .body = R"({"model":"vada-zuvid","answers":{"added_substance":{"type":"noul","noul":0.1},)"
                          R"("dropped_substance":{"type":"noul","noul":0.7},)"
                          R"("meaning_preserved":{"type":"noul","noul":0.9}}})",
                  .content_type = "application/json"}});
  }
};

// Groq for speech; the "message" mode, which improves its text, with an
// OpenAI model; Dikto's decision service at `decide_url`; typed delivery; no
// recordings kept.
config::AppConfig polishing_settings(const std::string& decide_url) {
  config::AppConfig settings = config::default_app_config();
  // Keys for both services are stored in provider_keys so the stored settings carry them through
  // serialisation into the started app.
  settings.provider_keys["groq"] = "gsk_test_key_1234";
  settings.provider_keys["openai"] = "sk-test-openai";
  settings.language_model = {"openai", "gpt-4o-mini"};
  for (config::DictationMode& m : settings.modes) {
    // Only the "message" mode is given the OpenAI model, so the active mode polishes with
    // gpt-4o-mini.
    if (m.id == "message") m.language_model = settings.language_model;
  }
  config::set_active_mode_id(settings, "message");  // a mode that improves its text
  // The decision service is addressed through recipe_library_url and identified by device_token;
  // the tests read that header back.
  settings.decision_features.sense_enabled = true;
  settings.device_token = "device-token-1";
  settings.recipe_library_url = decide_url;
  settings.formatting.injection_method = config::InjectionMethod::Keystrokes;
  // With recordings off, the polish tests store no audio files beside data.db.
  settings.privacy.keep_recordings = false;
  return settings;
}

std::string serialized(const config::AppConfig& settings) {
  std::string json;
  // Serialising to the pretty JSON form lets SimApp start from these settings as its stored
  // configuration.
  config::serialize_app_config_pretty(settings, json);
  return json;
}

// Starts the application on the sim desktop.
Status start_on(SimApp& sim, const std::shared_ptr<platform::sim::SimKeyboard>& keyboard,
                const std::shared_ptr<platform::sim::SimDesktop>& desktop) {
  sim.services.startup.clipboard = desktop->clipboard_ptr();
  sim.services.startup.foreground = desktop;
  sim.services.startup.make_key_synth = [keyboard]() -> Result<std::shared_ptr<platform::KeySynth>> {
    return keyboard->synth();
  };
  // An hour-long permission notice delay keeps the notice from firing during the test, so it
  // cannot change the tray or overlay state being checked.
  sim.services.startup.permission_notice_delay = std::chrono::hours(1);
  return sim.start();
}

// Three dictations with one mode: a polish kept, one rejected and retried with the strict prompt,
// and one whose model call fails and falls back to the raw transcript.
TEST(ProcessingRoad, TheModesLanguageModelPolishesTheDictationAndTheFidelityIsAsked) {
  for (const char* tool : {"espeak-ng", "sox", "python3"}) {
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  test_audio::TempDir tmp;
  const std::vector<float> sentence = spoken_sentence(tmp);
  ASSERT_GT(sentence.size(), 16000U);
  const std::string spoken = "The quick brown fox jumps over the lazy dog.";
  const std::string polished = "The quick brown fox jumped over the lazy dog!";
  const std::string retried = "The quick brown fox, jumps over the lazy dog.";
  GroqFake groq;
  // The OpenAI replies line up as: dictation 1 gets `polished`; dictation 2 gets the "Sure, here
  // is…" answer, which is rejected, then `retried`; dictation 3 gets the 500.
  OpenAiFake openai({chat_reply(polished), chat_reply("Sure, here is the polished text: " + spoken),
                     chat_reply(retried), {.status = 500, .body = R"({"error":{"message":"overloaded"}})"}});
  DecideFake decide;

  auto keyboard = platform::sim::SimKeyboard::create();
  auto desktop = platform::sim::SimDesktop::create(keyboard);
  const auto editor = desktop->add_window(desktop->add_process("/usr/bin/editor"), {"Editor", "draft - Editor"});
  desktop->activate(editor);
  config::AppConfig settings = polishing_settings(decide.base_url());
  // Fidelity on makes the app ask the decision service after a kept polish; the flag column below
  // records its outcome.
  settings.decision_features.fidelity = true;
  SimApp sim(serialized(settings));
  ASSERT_TRUE(start_on(sim, keyboard, desktop));
  auto state = sim.state();
  // Resolves the active mode from the started app's config, confirming the serialised settings
  // survived loading.
  const config::DictationMode mode =
      config::resolve_active_mode(config::clone_app_config(state->config->lock_blocking()->config));
  ASSERT_EQ(mode.id, "message");
  ASSERT_TRUE(mode.improve_enabled);

  // The expected delivered texts in order: the polish, the strict retry, then the raw transcript
  // after the failure.
  for (const std::string& expected : {polished, retried, spoken}) {
    desktop->set_text(editor, "");
    state::ProcessingJob job;
    job.settings = config::clone_app_config(state->config->lock_blocking()->config);
    job.languages = {"en"};
    job.samples = sentence;
    job.sample_rate = 16000;
    job.target_window = editor;
    job.target_app_name = "editor";
    ASSERT_TRUE(process_and_wait(state, std::move(job), 20));
    EXPECT_EQ(desktop->text(editor), expected);
  }

  // The mode's prompt and the transcript between the dictation markers.
  const auto asked = openai.requests();
  // Four model calls: one, two (reject plus retry), one failed.
  ASSERT_EQ(asked.size(), 4U);
  const nlohmann::json first = nlohmann::json::parse(asked[0].body);
  EXPECT_EQ(first["model"], "gpt-4o-mini");
  // The system message begins with the mode's instructions, trimmed of surrounding whitespace.
  EXPECT_TRUE(first["messages"][0]["content"].get<std::string>().starts_with(text::trim(mode.ai_instructions)));
  // The user message carries the transcript on the line after the dictation open marker.
  EXPECT_NE(first["messages"][1]["content"].get<std::string>().find(std::string(modes::prompt::kDictationOpen) +
                                                                     "\n" + spoken),
            std::string::npos);
  const nlohmann::json retry = nlohmann::json::parse(asked[2].body);
  // The retry swaps in the strict system prompt but resends the identical user message.
  EXPECT_EQ(retry["messages"][0]["content"], modes::prompt::build_strict_system_prompt());
  EXPECT_EQ(retry["messages"][1]["content"], first["messages"][1]["content"]);

  // Asked twice (after each kept polish), never after the failed one.
  const auto decisions = decide.requests();
  // Two decision calls, after the two kept polishes; the failed polish never reaches the service.
  ASSERT_EQ(decisions.size(), 2U);
  const nlohmann::json question = nlohmann::json::parse(decisions[0].body);
  // The question's state pairs the raw transcript with the polished text.
  EXPECT_EQ(question["state"], nlohmann::json({{"original", spoken}, {"polished", polished}}));
  EXPECT_EQ(decisions[0].header("x-dikto-device-token").value_or(""), "device-token-1");

  const std::string rows = python(tmp,
                                  "import sys, sqlite3, json\n"
                                  "c = sqlite3.connect(sys.argv[1])\n"
                                  "for content, raw, flag, timing in c.execute('SELECT content, raw_stt, fidelity_flag, "
                                  "pipeline_timing FROM entries ORDER BY created_at'):\n"
                                  "  t = json.loads(timing)\n"
                                  "  print(content, '|', raw, '|', flag, t['polish'], t.get('polish_reject'), "
                                  "t.get('llm', {}).get('model'))",
                                  {(sim.dir.path() / "data.db").string()});
  // Per entry: content, raw_stt, fidelity_flag, the polish outcome, the reject reason (None when
  // none) and the model. The failed polish stores the raw text with flag 0 and outcome "error".
  EXPECT_EQ(rows, polished + " | " + spoken + " | 1 kept None gpt-4o-mini\n" + retried + " | " + spoken +
                      " | 1 kept chat_reply gpt-4o-mini\n" + spoken + " | " + spoken +
                      " | 0 error None gpt-4o-mini\n");
}

// A local engine as the application runs it: the fake engine servers
// installed as the runtimes in a data folder, started on demand at the
// engines' own port (10080: the tests that use it hold a CTest lock), the
// recording sent, the text delivered and stored.
TEST(ProcessingRoad, ALocalEngineStartsOnDemandAndStaysUpUntilTheApplicationQuits) {
  for (const char* tool : {"espeak-ng", "sox", "python3"}) {
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  test_audio::TempDir tmp;
  const std::vector<float> sentence = spoken_sentence(tmp);
  ASSERT_GT(sentence.size(), 16000U);
  const std::string spoken = "The quick brown fox jumps over the lazy dog.";
  stt::testing::FakeEngineScript script;
  // The engine's answer is padded with spaces and a newline; the editor check below shows the
  // pipeline trims it before delivery.
  script.set("TEXT", "  " + spoken + " \n");
  // The data folder name contains a space, and the expected command lines below show each path as
  // one argument.
  const auto data_dir = tmp.path() / "local data" / "dikto";
  // Both models are installed in the same data folder so switching between them runs within one
  // engine environment.
  stt::testing::install_fake_engine(data_dir, "sensevoice");
  stt::testing::install_fake_engine(data_dir, "whisper_base");

  auto keyboard = platform::sim::SimKeyboard::create();
  auto desktop = platform::sim::SimDesktop::create(keyboard);
  const auto editor = desktop->add_window(desktop->add_process("/usr/bin/editor"), {"Editor", "draft - Editor"});
  desktop->activate(editor);
  SimApp sim;
  sim.services.startup.local_data_dir = data_dir;
  // The real POSIX launcher and Linux system info start the fake engine as a genuine child process
  // whose pid the test can watch.
  sim.services.startup.process_launcher = platform::linux_backend::make_posix_process_launcher();
  sim.services.startup.system_info = platform::linux_backend::make_linux_system_info();
  sim.services.startup.clipboard = desktop->clipboard_ptr();
  sim.services.startup.foreground = desktop;
  sim.services.startup.make_key_synth = [keyboard]() -> Result<std::shared_ptr<platform::KeySynth>> {
    return keyboard->synth();
  };
  ASSERT_TRUE(sim.start());
  auto state = sim.state();
  // The engine environment uses the fixed engine port, the 10080 that appears in the expected
  // command lines below.
  ASSERT_EQ(state->local_engines->env.port, stt::lifecycle::kEnginePort);

  // Each call clears the editor, dictates with the given local model as typed keystrokes, and
  // checks the delivered text.
  const auto dictate = [&](const std::string& model) {
    desktop->set_text(editor, "");
    state::ProcessingJob job;
    job.settings = config::clone_app_config(state->config->lock_blocking()->config);
    job.settings.formatting.injection_method = config::InjectionMethod::Keystrokes;
    // The voice model on the job overrides the settings' provider, routing this dictation to the
    // local engine.
    job.voice_model = {"local", model};
    job.samples = sentence;
    job.sample_rate = 16000;
    job.target_window = editor;
    job.target_app_name = "editor";
    // Allows 30 seconds because a cold dictation includes starting the engine process.
    EXPECT_TRUE(process_and_wait(state, std::move(job), 30));
    EXPECT_EQ(desktop->text(editor), spoken);
  };

  // Started on demand, with the model's command line; the 16 kHz payload.
  dictate("sensevoice");
  // started() returns the first engine start the fake recorded, as JSON with its argv and pid.
  const auto sherpa = script.started();
  ASSERT_TRUE(sherpa.is_object());
  const std::string root = (data_dir / "models" / "sensevoice" / "model").string();
  // Sensevoice is launched with the port, its tokens file, the int8 ONNX model and inverse text
  // normalisation on, all under models/sensevoice/model.
  EXPECT_EQ(sherpa["argv"], nlohmann::json({"--port=10080", "--tokens=" + root + "/tokens.txt",
                                            "--sense-voice-model=" + root + "/model.int8.onnx",
                                            "--sense-voice-use-itn=1"}));
  // The first payload sent to the engine: an 8-byte header, then float samples.
  const std::string payload = script.recorded("audio-1.bin");
  ASSERT_GE(payload.size(), 8u);
  std::uint32_t rate = 0;
  std::uint32_t bytes = 0;
  // Bytes 0–3 hold the sample rate and bytes 4–7 the body length, both read in host byte order.
  std::memcpy(&rate, payload.data(), 4);
  std::memcpy(&bytes, payload.data() + 4, 4);
  EXPECT_EQ(rate, 16000u);
  // The header plus body must be the whole payload: body + 8 == size.
  EXPECT_EQ(bytes + 8, payload.size());
  // Four bytes per float sample. For example, 40000 input samples allow 32000 to 40000 samples in
  // the body, so silence may be trimmed but nothing added.
  EXPECT_GE(bytes / 4, 8 * sentence.size() / 10);
  EXPECT_LE(bytes / 4, sentence.size());
  // A second dictation finds it running.
  dictate("sensevoice");
  // A second payload file proves the second request reached the already running engine.
  EXPECT_TRUE(script.recorded("audio-2.bin").size() > 8);
  // Waits only 200 ms for another start record; null means the running engine was reused.
  EXPECT_EQ(script.started(std::chrono::milliseconds(200)), nullptr) << "no second start";
  const auto sherpa_pid = sherpa["pid"].get<std::uint32_t>();
  EXPECT_TRUE(stt::testing::process_exists(sherpa_pid));

  // whisper_base ends the other server and gets a WAV.
  dictate("whisper_base");
  const auto whisper = script.started();
  ASSERT_TRUE(whisper.is_object());
  // whisper_base gets its ggml model file and the port as separate arguments.
  EXPECT_EQ(whisper["argv"], nlohmann::json({"--model", (data_dir / "models" / "ggml-whisper-base.bin").string(),
                                             "--port", "10080"}));
  EXPECT_FALSE(stt::testing::process_exists(sherpa_pid));
  // The whisper fake's first recording is a WAV: 16 kHz, mono, 2-byte samples, not empty.
  EXPECT_EQ(python(tmp,
                   "import sys, wave\n"
                   "w = wave.open(sys.argv[1])\n"
                   "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes() > 0)",
                   {script.path_of("audio-1.wav").string()}),
            "16000 1 2 True\n");

  // data.db: provider "local"; the cold starts count the engine's start-up.
  const std::string rows = python(tmp,
                                  "import sys, sqlite3, json\n"
                                  "c = sqlite3.connect(sys.argv[1])\n"
                                  "for content, provider, timing in c.execute('SELECT content, stt_provider, "
                                  "pipeline_timing FROM entries ORDER BY created_at'):\n"
                                  "  t = json.loads(timing)\n"
                                  "  print(content, '|', provider, t['stt'].get('model'), t['stt'].get('cold', False), "
                                  "t.get('engine_ms', 0) >= 2000)",
                                  {(sim.dir.path() / "data.db").string()});
  // Three rows: both sensevoice runs, then whisper_base. The two cold starts record engine_ms of
  // at least 2000 and cold True; the warm run records neither.
  EXPECT_EQ(rows, spoken + " | local sensevoice True True\n" + spoken + " | local sensevoice False False\n" + spoken +
                      " | local whisper_base True True\n");

  // Quitting leaves no engine behind.
  const auto whisper_pid = whisper["pid"].get<std::uint32_t>();
  ASSERT_TRUE(stt::testing::process_exists(whisper_pid));
  // Dropping the last shared state and the application shuts the app down, which must stop the
  // engine it started.
  state.reset();
  sim.app.reset();
  EXPECT_FALSE(stt::testing::process_exists(whisper_pid));
}

// The full hotkey path: the sim keyboard hook, recording from the sim microphone, release,
// transcription and delivery, once typed and once under Auto.
TEST(ProcessingRoad, HoldingTheHotkeyDictatesASpokenSentenceIntoTheFocusedWindow) {
  for (const char* tool : {"espeak-ng", "sox", "python3"}) {
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // The sentence as a 48 kHz microphone hears it, played twice as fast as
  // spoken so the test holds the hotkey for about a second and a half.
  test_audio::TempDir tmp;
  const auto spoken_wav = tmp.path() / "spoken.wav";
  const auto mic_wav = tmp.path() / "mic.wav";
  ASSERT_TRUE(test_audio::speak_to_wav("The quick brown fox jumps over the lazy dog.", spoken_wav));
  // sox resamples the speech to 48 kHz mono 16-bit, the rate the sim microphone device plays.
  ASSERT_EQ(test_audio::run({"sox", spoken_wav.string(), "-r", "48000", "-c", "1", "-b", "16", mic_wav.string()}), 0);
  auto mic = platform::sim::device_from_wav("USB microphone", mic_wav);
  ASSERT_TRUE(mic.has_value()) << mic.error();
  // Playing at double speed halves the time the hotkey must be held.
  mic->signal.speed = 2.0;
  // mic_frames counts 48 kHz samples; more than 48000 means over a second of audio before speeding
  // up.
  const std::size_t mic_frames = std::get<std::vector<std::int16_t>>(mic->signal.samples).size();
  ASSERT_GT(mic_frames, 48000U);

  const std::string spoken = "The quick brown fox jumps over the lazy dog.";
  GroqFake groq;

  auto keyboard = platform::sim::SimKeyboard::create();
  auto desktop = platform::sim::SimDesktop::create(keyboard);
  const auto editor = desktop->add_window(desktop->add_process("/usr/bin/editor"), {"Editor", "draft - Editor"});
  desktop->activate(editor);

  // The stored settings: the defaults (hold Ctrl+Win, Groq) with a Groq key.
  config::AppConfig settings = config::default_app_config();
  settings.provider_keys["groq"] = "gsk_test_key_1234";
  std::string settings_json;
  config::serialize_app_config_pretty(settings, settings_json);
  SimApp sim(settings_json);
  // The microphone becomes the default device before start(), so recording uses it.
  sim.devices->set_default(sim.devices->add_device(std::move(*mic)));
  sim.services.startup.clipboard = desktop->clipboard_ptr();
  sim.services.startup.foreground = desktop;
  sim.services.startup.make_key_synth = [keyboard]() -> Result<std::shared_ptr<platform::KeySynth>> {
    return keyboard->synth();
  };
  // The hotkey sources read the sim keyboard and desktop, so user_key presses reach the hotkey
  // engine.
  sim.services.startup.hotkey_sources = sim_hotkey_sources(keyboard, desktop);
  // Only the dictation refreshes the tray while the test runs.
  sim.services.startup.permission_notice_delay = std::chrono::hours(1);
  ASSERT_TRUE(sim.start());
  auto state = sim.state();
  // Key presses before the hook runs would be lost, so the test waits for it first.
  ASSERT_TRUE(eventually([&] { return keyboard->hook_running(); }));
  // The main tray icon's tooltip is the visible sign of the recording state checked below.
  auto tray_icon = sim.tray->icon_by_id("main");
  ASSERT_TRUE(tray_icon);
  // Reads the shared audio state under its lock each time it is called.
  const auto dictation_state = [&] { return *state->audio_state->lock_blocking(); };

  for (config::InjectionMethod method : {config::InjectionMethod::Keystrokes, config::InjectionMethod::Auto}) {
    // Labels each round's failures with the delivery method in use.
    SCOPED_TRACE(method == config::InjectionMethod::Auto ? "pasted" : "typed");
    // Writes the method straight into the running config, so the next hotkey dictation picks it up
    // without a save.
    state->config->lock_blocking()->config.formatting.injection_method = method;
    desktop->set_text(editor, "");
    desktop->clipboard().put_text("copied earlier");

    // Pressing Ctrl then Win forms the default hold chord; recording starts only once both are
    // down.
    keyboard->user_key(kVkLeftControl, true);
    keyboard->user_key(kVkLeftWin, true);
    ASSERT_TRUE(within_seconds(10, [&] { return dictation_state() == state::AudioState::Recording; }));
    EXPECT_TRUE(eventually([&] { return tray_icon->tooltip() == "Dikto - Recording..."; }));
    // Held until the microphone has played the whole sentence.
    std::shared_ptr<std::atomic<std::uint64_t>> captured = state->audio_capture->lock_blocking()->sample_count;
    ASSERT_TRUE(captured);
    // Holds the keys until every microphone frame has been captured, so the whole sentence is
    // recorded.
    ASSERT_TRUE(within_seconds(10, [&] { return captured->load() >= mic_frames; }));
    // Releasing the chord ends the hold and hands the recording to processing.
    keyboard->user_key(kVkLeftWin, false);
    keyboard->user_key(kVkLeftControl, false);

    // Twenty seconds covers resampling, transcription and typing the sentence.
    ASSERT_TRUE(within_seconds(20, [&] { return dictation_state() == state::AudioState::Idle; }));
    EXPECT_EQ(desktop->text(editor), spoken);
    // Back to the ready tooltip once the dictation is over.
    EXPECT_TRUE(eventually([&] { return tray_icon->tooltip() == "Dikto - Ready"; }));
  }
  // Typed the first time, pasted the second (Auto pastes), the clipboard put back.
  const auto keys = keyboard->sent();
  // Counted across both rounds, as in the first test.
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const platform::SynthKey& k) { return k.vk == 'V'; }), 2);
  EXPECT_EQ(desktop->clipboard().text().value_or(""), "copied earlier");

  // The service received a 16 kHz mono 16-bit WAV of the sentence (the
  // silence around the speech cut off).
  ASSERT_EQ(groq.request_count(), 2U);
  // Two requests, one per hotkey dictation; the first one's audio is checked.
  const auto requests = groq.requests();
  const auto* file = requests.at(0).part("file");
  ASSERT_TRUE(file);
  std::ofstream(tmp.path() / "sent.wav", std::ios::binary) << file->data;
  // 48 kHz down to 16 kHz divides frames by three: 96000 mic frames become 32000.
  const std::size_t frames_16k = mic_frames / 3;
  // Bounded from 80% to 101% of that figure; the extra 1% leaves room for resampling rounding.
  EXPECT_EQ(python(tmp,
                   "import sys, wave\n"
                   "w = wave.open(sys.argv[1])\n"
                   "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), "
                   "0.8 * int(sys.argv[2]) <= w.getnframes() <= 1.01 * int(sys.argv[2]))",
                   {(tmp.path() / "sent.wav").string(), std::to_string(frames_16k)}),
            "16000 1 2 True\n");

  expect_two_entries_of(tmp, sim.dir.path() / "data.db", spoken);
}

// A streamed chat answer, in two chunks, as an OpenAI-compatible service
// sends it.
test::ScriptedReply streamed_reply(const std::string& first, const std::string& second) {
  // Each chunk is a server-sent event: "data: " plus a JSON delta, ended by a blank line; only the
  // last carries finish_reason "stop".
  const auto chunk = [](const std::string& content, bool last) {
    nlohmann::json choice = {{"index", 0}, {"delta", {{"content", content}}}};
    if (last) choice["finish_reason"] = "stop";
    return "data: " + nlohmann::json({{"choices", {choice}}}).dump() + "\n\n";
  };
  // The last chunk also carries the "[DONE]" sentinel, so the stream ends after two deltas.
  return {.status = 200,
          .content_type = "text/event-stream",
          .chunks = {chunk(first, false), chunk(second, true) + "data: [DONE]\n\n"}};
}

TEST(ProcessingRoad, AskRefineReviewPasteEditTheSelectionAndPressEnter) {
  for (const char* tool : {"espeak-ng", "sox", "python3"}) {
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  test_audio::TempDir tmp;
  const std::vector<float> sentence = spoken_sentence(tmp);
  ASSERT_GT(sentence.size(), 16000U);
  // Transcripts in order: the ask, two follow-ups, the voice-edit instruction, then the dictation
  // ending in the press-enter command.
  GroqFake groq({"Write a haiku about autumn.", "Make it shorter.", "Make it rhyme.", "Put it in the past tense.",
                 "Hello there. Press enter."});
  const test::ScriptedReply overloaded{.status = 500, .body = R"({"error":{"message":"overloaded"}})"};
  // The failing follow-up uses both 500 replies, since the voice edit is the fifth request
  // (asked[4]) and gets the chat reply.
  OpenAiFake openai({streamed_reply("Crimson leaves drifting,", " autumn wind hums low."),
                     streamed_reply("Leaves drift", " low."), overloaded, overloaded,
                     chat_reply("the meeting was yesterday")});
  DecideFake decide;

  auto keyboard = platform::sim::SimKeyboard::create();
  auto desktop = platform::sim::SimDesktop::create(keyboard);
  const auto editor = desktop->add_window(desktop->add_process("/usr/bin/editor"), {"Editor", "draft - Editor"});
  desktop->activate(editor);
  config::AppConfig settings = polishing_settings(decide.base_url());
  for (config::VoiceCommandItem& c : settings.commands) {
    // Enables the built-in press-enter command, which the final dictation triggers.
    if (c.id == "builtin-press-enter") c.enabled = true;
  }
  // Pass-through lets a plain dictation skip the model; the final checks show neither service is
  // asked.
  settings.decision_features.passthrough = true;
  SimApp sim(serialized(settings));
  ASSERT_TRUE(start_on(sim, keyboard, desktop));
  auto state = sim.state();
  // Builds a fresh job from the current settings each time; the flags set afterwards choose ask or
  // voice edit.
  const auto dictation = [&] {
    state::ProcessingJob job;
    job.settings = config::clone_app_config(state->config->lock_blocking()->config);
    job.languages = {"en"};
    job.samples = sentence;
    job.sample_rate = 16000;
    job.target_window = editor;
    job.target_app_name = "editor";
    return job;
  };
  // Collects the payloads of one page event, keeping only events sent without a label.
  const auto events = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : sim.pages->events()) {
      if (e.event == name && !e.label) out.push_back(e.payload);
    }
    return out;
  };

  // The Ask hotkey: the answer streams into the notch and opens for review.
  state::ProcessingJob ask = dictation();
  ask.ask = true;
  ASSERT_TRUE(process_and_wait(state, std::move(ask), 30));
  std::vector<std::string> stages;
  // Each progress event carries a stage; the first and last are checked.
  for (const std::string& p : events("command-notch-progress")) stages.push_back(nlohmann::json::parse(p)["stage"]);
  ASSERT_GE(stages.size(), 2U);
  EXPECT_EQ(stages.front(), "Reading surroundings\u2026");
  EXPECT_EQ(stages.back(), "Streaming\u2026");
  // Exactly one review opens for the ask, with the two streamed deltas joined.
  ASSERT_EQ(events("command-review-ready").size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(events("command-review-ready")[0])["result_text"],
            "Crimson leaves drifting, autumn wind hums low.");
  // An answer under review is not delivered, so the editor stays empty.
  EXPECT_EQ(desktop->text(editor), "");

  // A follow-up refines it.
  ASSERT_TRUE(process_and_wait(state, dictation(), 30));
  // The follow-up dictation refines the open review instead of typing, adding a second turn.
  ASSERT_EQ(events("command-review-ready").size(), 2U);
  EXPECT_EQ(nlohmann::json::parse(events("command-review-ready")[1])["result_text"], "Leaves drift low.");
  EXPECT_EQ(state->command_review->lock_blocking()->value().turns.size(), 2U);

  // One the service fails leaves the review as it was.
  ASSERT_TRUE(process_and_wait(state, dictation(), 30));
  // The overlay's last state shows the error with the service's status text.
  const std::vector<state::OverlayState> looks = sim.overlay->states();
  const auto* failed = std::get_if<state::overlay_state::Error>(&looks.back());
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->message.starts_with("500 Internal Server Error: ")) << failed->message;
  EXPECT_EQ(events("command-review-ready").size(), 2U);
  // The failed refine leaves the result, the open notch and the pending injection at the last good
  // answer.
  EXPECT_EQ(state->command_review->lock_blocking()->value().result_text, "Leaves drift low.");
  EXPECT_TRUE(state->command_notch_open->load());
  EXPECT_EQ(state->pending_injection->lock_blocking()->value().text, "Leaves drift low.");

  // The front end pastes it into the window it was meant for.
  auto set = std::make_shared<const commands::CommandSet>(commands::all_commands());
  // The bridge dispatches front-end commands over the full command set against this application.
  auto bridge = std::make_shared<platform::CommandBridge>(
      *sim.app, [set](platform::Invocation call) { return commands::dispatch_command(*set, std::move(call)); });
  auto pasted = platform::sim::call(*bridge, {"retry_pending_injection"});
  // Runs the queued work on the app so the command's answer can complete.
  sim.app->run_pending();
  const auto answer = pasted->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << answer->json;
  // Retrying the pending injection types the reviewed answer into the editor.
  EXPECT_EQ(desktop->text(editor), "Leaves drift low.");

  // The voice-edit hotkey over a selection replaces it.
  desktop->set_text(editor, "Note: the meeting is tomorrow");
  // The selection is what the voice edit sends and replaces.
  ASSERT_TRUE(desktop->select(editor, "the meeting is tomorrow"));
  state::ProcessingJob edit = dictation();
  edit.is_voice_edit = true;
  edit.selection_text = "the meeting is tomorrow";
  ASSERT_TRUE(process_and_wait(state, std::move(edit), 30));
  // Only the selected span is replaced; the "Note: " prefix is kept.
  EXPECT_EQ(desktop->text(editor), "Note: the meeting was yesterday");

  // Press Enter on and the decision's pass-through: typed as spoken, then
  // Return, and no model is asked.
  desktop->set_text(editor, "");
  ASSERT_TRUE(process_and_wait(state, dictation(), 30));
  // "Press enter." becomes a Return key after the remaining text, and no model is asked for it.
  EXPECT_EQ(desktop->text(editor), "Hello there.\n");
  // Still five model calls, so the final dictation used none.
  EXPECT_EQ(openai.request_count(), 5U);
  EXPECT_EQ(decide.request_count(), 0U) << "clean words pass without asking the service";

  const auto asked = openai.requests();
  // The ask was requested as a stream.
  EXPECT_EQ(nlohmann::json::parse(asked[0].body).value("stream", false), true);
  // The voice edit is sent with its own system prompt.
  EXPECT_EQ(nlohmann::json::parse(asked[4].body)["messages"][0]["content"], modes::prompt::voice_edit_system_prompt());

  // rowid breaks ties between entries with the same creation time.
  const std::string rows = python(tmp,
                                  "import sys, sqlite3, json\n"
                                  "c = sqlite3.connect(sys.argv[1])\n"
                                  "for mode, content, timing in c.execute('SELECT session_mode, content, "
                                  "pipeline_timing FROM entries ORDER BY created_at, rowid'):\n"
                                  "  print(mode, '|', content, '|', json.loads(timing).get('polish'))",
                                  {(sim.dir.path() / "data.db").string()});
  // Four rows; the failed refine stored nothing, and the last entry holds the text without the
  // spoken command.
  EXPECT_EQ(rows,
            "command | Crimson leaves drifting, autumn wind hums low. | kept\n"
            "command | Leaves drift low. | kept\n"
            "voice_edit | the meeting was yesterday | kept\n"
            "message | Hello there. | passthrough\n");
}

// The frames of a WAV the service received, read by Python's wave.
std::string wav_frames(const test_audio::TempDir& tmp, const test::CapturedRequest& request) {
  // "-1" marks a request with no file part, so a comparison fails visibly instead of crashing.
  const auto* file = request.part("file");
  if (!file) return "-1";
  std::ofstream(tmp.path() / "sent.wav", std::ios::binary) << file->data;
  // Reports the WAV's frame count as printed text, compared between requests below.
  return python(tmp, "import sys, wave\nprint(wave.open(sys.argv[1]).getnframes())", {(tmp.path() / "sent.wav").string()});
}

// The history entries of data.db as "id|content" lines.
std::vector<std::string> history_rows(const std::filesystem::path& dir) {
  std::vector<std::string> rows;
  // On failure the only row is the error text, so size or content checks fail showing why.
  auto conn = history::open_db(dir);
  if (!conn) return {conn.error()};
  auto st = conn->prepare("SELECT id, content FROM entries WHERE entry_type = 'history'");
  // Stops at the end of the rows, on a step error, or when the statement could not be prepared.
  while (st && st->step().value_or(false)) {
    rows.push_back(std::string(st->column_text(0)) + "|" + std::string(st->column_text(1)));
  }
  return rows;
}

// Retranscribing the last recording twice: once from memory, once after a restart from the stored
// Opus file.
TEST(ProcessingRoad, AKeptRecordingIsTranscribedAgainOntoItsEntryAlsoAfterARestart) {
  for (const char* tool : {"espeak-ng", "sox", "python3"}) {
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  test_audio::TempDir tmp;
  const std::vector<float> sentence = spoken_sentence(tmp);
  ASSERT_GT(sentence.size(), 16000U);
  // One Groq answer per transcription: the dictation, then each retranscription.
  GroqFake groq({"The quick brown fox jumps over the lazy dog.", "Second take.", "Third take."});

  auto keyboard = platform::sim::SimKeyboard::create();
  auto desktop = platform::sim::SimDesktop::create(keyboard);
  const auto editor = desktop->add_window(desktop->add_process("C:\\Tools\\editor.exe"), {"Editor", "draft - Editor"});
  desktop->activate(editor);
  // The defaults keep recordings, written as Opus files named after the entry id.
  config::AppConfig settings = config::default_app_config();  // recordings kept as Opus
  settings.provider_keys["groq"] = "gsk_test_key_1234";
  std::string settings_json;
  config::serialize_app_config_pretty(settings, settings_json);
  const auto start = [&](SimApp& sim) {
    sim.services.startup.clipboard = desktop->clipboard_ptr();
    sim.services.startup.foreground = desktop;
    sim.services.startup.make_key_synth = [keyboard]() -> Result<std::shared_ptr<platform::KeySynth>> {
      return keyboard->synth();
    };
    // The hour-long notice delay keeps the notice out of both runs.
    sim.services.startup.permission_notice_delay = std::chrono::hours(1);
    ASSERT_TRUE(sim.start());
  };
  // Waits up to 20 seconds for the given app to return to Idle.
  const auto idle = [](const std::shared_ptr<state::AppState>& state) {
    return within_seconds(20, [&] { return *state->audio_state->lock_blocking() == state::AudioState::Idle; });
  };
  // Asks the installed session to transcribe the last recording again and waits until the app is
  // idle.
  const auto retranscribe = [&](const std::shared_ptr<state::AppState>& state) {
    auto session = session::installed_session(*state);
    ASSERT_TRUE(session);
    EXPECT_EQ(state->app->runtime().spawn_future(session::retranscribe_last(state, session->services())).get(),
              Status(ok()));
    EXPECT_TRUE(idle(state));
  };

  SimApp sim(settings_json);
  start(sim);
  auto state = sim.state();
  // The recording as the session leaves it when the hotkey is released.
  auto recorded = std::make_shared<const std::vector<float>>(sentence);
  *state->last_recording->lock_blocking() = state::RecordedDictation{.samples = recorded, .sample_rate = 16000};
  // The job and the remembered recording hold the same samples, so the retranscription sends the
  // same audio.
  state::ProcessingJob job;
  job.settings = config::clone_app_config(state->config->lock_blocking()->config);
  job.languages = {"en"};
  job.samples = sentence;
  job.target_window = editor;
  *state->processing_cancel->write_blocking() = job.cancel;
  *state->audio_state->lock_blocking() = state::AudioState::Processing;
  state->processing.get()->spawn_process_dictation(std::move(job));
  ASSERT_TRUE(idle(state));
  EXPECT_EQ(desktop->text(editor), "The quick brown fox jumps over the lazy dog.");

  auto rows = history_rows(sim.dir.path());
  ASSERT_EQ(rows.size(), 1U);
  // The id is the text before the first "|" in the row.
  const std::string id = rows[0].substr(0, rows[0].find('|'));
  const auto opus = sim.dir.path() / "recordings" / (id + ".opus");
  // The Opus file may be written after Idle, so the test waits for it to appear.
  ASSERT_TRUE(within_seconds(20, [&] { return std::filesystem::exists(opus); }));
  auto kept = history::recording::load_recording_samples(sim.dir.path(), id);
  ASSERT_TRUE(kept);
  // The decoded recording keeps the original sample count and rate.
  EXPECT_EQ(kept->samples.size(), sentence.size());
  EXPECT_EQ(kept->sample_rate, 16000U);

  // Again from the record in memory: the entry's text is replaced, the text
  // goes to the clipboard, no recording is written again.
  const auto written = std::filesystem::last_write_time(opus);
  retranscribe(state);
  // The entry keeps its id; only its content changes.
  EXPECT_EQ(history_rows(sim.dir.path()), std::vector<std::string>{id + "|Second take."});
  // A retranscription goes to the clipboard, not the editor.
  EXPECT_EQ(desktop->clipboard().text().value_or(""), "Second take.");
  EXPECT_EQ(std::filesystem::last_write_time(opus), written);

  // A new start on the folder: the record comes back from the recording.
  state.reset();
  sim.app.reset();
  SimApp again;
  // Pointing the new app at the first one's folder makes it load the same data.db and recordings.
  again.services.startup.config_dir = sim.dir.path();
  start(again);
  retranscribe(again.state());
  EXPECT_EQ(history_rows(sim.dir.path()), std::vector<std::string>{id + "|Third take."});

  // Three transcription requests: the dictation and two retranscriptions.
  ASSERT_EQ(groq.request_count(), 3U);
  const auto requests = groq.requests();
  // The record in memory went out as the capture did; the decoded recording
  // nearly so (its silence, cut off, is no longer digital silence).
  const std::string first = wav_frames(tmp, requests.at(0));
  // The retranscription from memory sent exactly the first request's frame count.
  EXPECT_EQ(wav_frames(tmp, requests.at(1)), first);
  // The decoded recording may differ by up to 5% of the input samples in frames sent.
  EXPECT_NEAR(std::stod(wav_frames(tmp, requests.at(2))), std::stod(first), 0.05 * static_cast<double>(sentence.size()));
}

}  // namespace
}  // namespace dikto::app::testing
