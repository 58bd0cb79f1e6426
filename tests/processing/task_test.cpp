// The processing task as a whole: its ends, its guard, the history entry and
// the plain delivery, over a test application and a sim desktop.

#include <gtest/gtest.h>

#include "history/history_store.hpp"
#include "processing/task_fixture.hpp"
#include "stt/provider.hpp"

namespace dikto::processing {
namespace {

using namespace testing;
namespace ov = state::overlay_state;

// Each row runs the whole task once. Keystrokes is expected to type characters, and Auto to paste
// with Ctrl+V. Both must put the text in the editor and leave the earlier clipboard text in place
// afterwards.
TEST_F(TaskTest, DeliversTheTranscriptTypedOrPastedAndRecordsIt) {
  struct Row {
    config::InjectionMethod method;
    bool pasted;  // Ctrl+V, else typed characters
  };
  for (const Row& row : {Row{config::InjectionMethod::Keystrokes, false}, Row{config::InjectionMethod::Auto, true}}) {
    desktop->set_text(editor, "");
    desktop->clipboard().put_text("kept on the clipboard");
    kb->clear_records();
    script({answer("Hello there world.", 3s)});
    state::ProcessingJob j = job();
    j.settings.formatting.injection_method = row.method;
    j.settings.formatting.app_injection_rules.clear();  // the built-in rule pastes into Notepad
    run(std::move(j));

    EXPECT_EQ(desktop->text(editor), "Hello there world.");
    EXPECT_EQ(desktop->clipboard().text().value_or(""), "kept on the clipboard");
    const auto sent = kb->sent();
    // A paste is detected as any synthesized key with the virtual-key code 'V'.
    const bool pasted = std::any_of(sent.begin(), sent.end(), [](const platform::SynthKey& k) { return k.vk == 'V'; });
    EXPECT_EQ(pasted, row.pasted);
    EXPECT_EQ(audio_state(), state::AudioState::Idle);
    auto success = overlay->last<ov::Success>();
    ASSERT_TRUE(success);
    // "Hello there world." has three words, and the overlay reports it as not copied.
    EXPECT_EQ(success->word_count, 3U);
    EXPECT_FALSE(success->copied);
    EXPECT_EQ(*s->last_delivered_text->lock_blocking(), "Hello there world.");
    // 18 = 5 + 1 + 5 + 1 + 6, the characters of "Hello there world.".
    EXPECT_EQ(s->last_text_len->load(), 18U);
    EXPECT_EQ(newest("content"), "Hello there world.");
  }
  // Both runs fall on the same fixed wall instant, so one daily row counts 2 transcriptions and 3
  // + 3 = 6 words.
  EXPECT_EQ(count("SELECT transcriptions_count FROM daily_stats WHERE date = '2026-03-01'"), 2);
  EXPECT_EQ(count("SELECT words_count FROM daily_stats WHERE date = '2026-03-01'"), 6);
  // Passes on either an exact level-and-message line or a mention of the message.
  EXPECT_TRUE(logs.has("INFO Injection success: chars=18 words=3 method=Clipboard", kLevelAndMessage) ||
              logs.mentions("Injection success: chars=18 words=3 method=Clipboard"));
}

// A transcript of only whitespace counts as empty. capture_silent picks between an Error about the
// microphone and a Status of no speech. Neither case saves a row or types anything.
TEST_F(TaskTest, ABlankTranscriptSavesNothing) {
  for (bool silent : {false, true}) {
    script({answer(" \n\t ", 1s)});
    state::ProcessingJob j = job();
    j.capture_silent = silent;
    run(std::move(j));
    if (silent) {
      EXPECT_EQ(overlay->last<ov::Error>()->message, "No sound from the microphone");
    } else {
      EXPECT_EQ(overlay->last<ov::Status>()->message, "No speech detected");
    }
    EXPECT_EQ(audio_state(), state::AudioState::Idle);
  }
  EXPECT_TRUE(logs.has("INFO Transcription empty (no speech), skipping save and injection", kLevelAndMessage));
  // With no history row, newest("id") is none.
  EXPECT_FALSE(newest("id"));
  EXPECT_EQ(desktop->text(editor), "");
}

// The media pause guard holds a value before the run, and the refusal must clear it. local_model
// stays unset, so no local engine is available and no attempt may start.
TEST_F(TaskTest, SensitiveAppWithoutLocalEngineIsRefusedAsANormalEnd) {
  {
    std::lock_guard lock(s->media_pause_guard->mu);
    s->media_pause_guard->value.emplace(nullptr);
  }
  state::ProcessingJob j = job();
  j.sensitive_app = true;
  run(std::move(j));
  const std::string message =
      "This app is marked sensitive. Install a local speech engine in Settings → Local providers before dictating "
      "here.";
  auto error = overlay->last<ov::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, message);
  EXPECT_FALSE(error->can_retranscribe);
  EXPECT_EQ(audio_state(), state::AudioState::Idle);
  EXPECT_TRUE(logs.has("WARN " + message, kLevelAndMessage));
  EXPECT_TRUE(attempts->started().empty());
  EXPECT_EQ(overlay->outcome(), std::vector<std::string>{"Error"});  // kept shown, never reset
  // A refusal counts as a normal end, so the abnormal-end log line must not appear.
  EXPECT_FALSE(logs.mentions("ended abnormally"));
  std::lock_guard lock(s->media_pause_guard->mu);
  EXPECT_FALSE(s->media_pause_guard->value);
}

// The job's own local model is empty. The single attempt is expected to carry provider "local",
// Local mode and the model "sensevoice", and the entry records Local.
TEST_F(TaskTest, SensitiveAppIsTranscribedLocallyWithTheDefaultModel) {
  local_model = "whisper_base";
  script({answer("private words")});
  state::ProcessingJob j = job();
  j.sensitive_app = true;
  j.settings.stt_config.local_model = "";
  run(std::move(j));
  const auto started = attempts->started();
  ASSERT_EQ(started.size(), 1U);
  const auto& req = started[0].job;
  EXPECT_EQ(req.settings.provider, "local");
  EXPECT_EQ(req.settings.mode, config::STTMode::Local);
  EXPECT_EQ(req.settings.local_model, "sensevoice");
  // The attempt job shares the app state object itself.
  EXPECT_EQ(req.app, s);
  EXPECT_EQ(newest("stt_mode"), "Local");
}

// start_attempt throws, and run() rethrows through get(). The guard then returns the audio state
// to Idle, logs the abnormal end, resets the overlay and gives up the media pause. These effects
// are polled because they may land after run() returns.
TEST_F(TaskTest, AFailureInAStageIsRepairedByTheGuard) {
  deps->start_attempt = [](TranscriptionJob) -> async::OneshotReceiver<AttemptResult> {
    throw std::runtime_error("stage broke");
  };
  {
    std::lock_guard lock(s->media_pause_guard->mu);
    s->media_pause_guard->value.emplace(nullptr);  // the pause asked for at the start
  }
  EXPECT_THROW(run(job()), std::runtime_error);
  ASSERT_TRUE(eventually([&] { return audio_state() == state::AudioState::Idle; }));
  EXPECT_TRUE(eventually([&] { return logs.has("ERROR Dictation processing ended abnormally; resetting overlay state",
                                               kLevelAndMessage); }));
  EXPECT_EQ(overlay->outcome().back(), "reset");
  std::lock_guard lock(s->media_pause_guard->mu);
  EXPECT_FALSE(s->media_pause_guard->value);  // given up, its resume offered
}

TEST_F(TaskTest, CancellationEndsQuietlyAndKeepsAnEntryAlreadySaved) {
  // A cancel that came with the hand-off: the task adopts that token.
  state::ProcessingJob early = job();
  // The token is cancelled before the hand-off. The task must adopt this same token as
  // processing_cancel and start no attempt, and the overlay only sees a reset.
  early.cancel.cancel();
  const CancellationToken adopted = early.cancel;
  script({answer("never")});
  run(std::move(early));
  EXPECT_TRUE(attempts->started().empty());
  EXPECT_TRUE(s->processing_cancel->read_blocking()->same_as(adopted));
  EXPECT_EQ(overlay->outcome(), std::vector<std::string>{"reset"});
  EXPECT_EQ(audio_state(), state::AudioState::Idle);

  // Cancelled once the entry is written: kept, nothing typed, no insert time.
  state::ProcessingJob late = job();
  const CancellationToken token = late.cancel;
  // This listener cancels once "transcription-saved" is emitted, which is after the entry is
  // written and before the text is inserted.
  s->app->listen("transcription-saved", [token](std::string_view) { token.cancel(); });
  script({answer("saved but not typed")});
  run(std::move(late));
  EXPECT_TRUE(logs.has("INFO Transcription cancelled by user (before insert)", kLevelAndMessage));
  EXPECT_EQ(newest("content"), "saved but not typed");
  // The saved timing exists but has no insert step.
  EXPECT_EQ(newest("pipeline_timing")->find("insert_ms"), std::string::npos);
  EXPECT_EQ(desktop->text(editor), "");
  EXPECT_EQ(overlay->outcome().back(), "reset");
}

// Every row fails with API status 401. Retranscription is offered only when the capture wasn't
// silent and samples exist. The error stays shown as the last overlay kind.
TEST_F(TaskTest, AFailedTranscriptionShowsItsError) {
  struct Row {
    bool silent;
    bool empty;
    bool retranscribe;
  };
  for (const Row& row : {Row{false, false, true}, Row{true, false, false}, Row{false, true, false}}) {
    script({failure(stt::SttFailure::from(stt::SttError::api(401)))});
    state::ProcessingJob j = job();
    j.capture_silent = row.silent;
    if (row.empty) j.samples.clear();
    run(std::move(j));
    auto error = overlay->last<ov::Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "API error status 401 (retriable: false)");
    EXPECT_EQ(error->can_retranscribe, row.retranscribe);
    EXPECT_EQ(overlay->outcome().back(), "Error");
  }
  EXPECT_TRUE(logs.has("ERROR Transcription failed: API error status 401 (retriable: false)", kLevelAndMessage));
}

TEST_F(TaskTest, ABlockedDeliveryLeavesTheTextOnTheClipboardWhenAllowed) {
  // No window captured: never typed blindly.
  script({answer("for later")});
  state::ProcessingJob j = job();
  // With no target window, nothing is typed. The text goes to the clipboard, and a pending
  // injection is kept.
  j.target_window.reset();
  run(std::move(j));
  EXPECT_EQ(desktop->text(editor), "");
  EXPECT_EQ(desktop->clipboard().text().value_or(""), "for later");
  auto fallback = overlay->last<ov::ClipboardFallback>();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->target_app_label, "notepad");
  // 9 characters in "for later". The label is derived from "notepad.exe".
  EXPECT_EQ(fallback->char_count, 9U);
  auto pending = *s->pending_injection->lock_blocking();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->text, "for later");
  EXPECT_TRUE(logs.has("ERROR [injection-focus] injection blocked: No target window captured for this dictation",
                       kLevelAndMessage));
  EXPECT_EQ(newest("content"), "for later");  // saved all the same

  // An elevated target of a sensitive application: nothing typed, nothing copied.
  desktop->set_process_elevated(editor_pid, true);
  desktop->clipboard().put_text("untouched");
  script({answer("secret")});
  state::ProcessingJob sensitive = job();
  sensitive.sensitive_app = true;
  local_model = "sensevoice";
  run(std::move(sensitive));
  EXPECT_EQ(overlay->last<ov::Error>()->message, "Direct injection blocked for this app — text saved in Dikto only");
  EXPECT_EQ(desktop->clipboard().text().value_or(""), "untouched");
  EXPECT_EQ(desktop->text(editor), "");
}

// Synthetic input is refused only where the desktop keeps it away from the
// target: an elevated target when Dikto itself is not.
TEST_F(TaskTest, AnElevatedTargetIsBlockedOnlyWhenDiktoIsNot) {
  struct Row {
    bool target_elevated;
    bool dikto_elevated;
    bool typed;
  };
  // When delivery is blocked the text lands on the clipboard instead. Otherwise it is typed and
  // the cleared clipboard stays empty.
  for (const Row& row : {Row{true, false, false}, Row{true, true, true}, Row{false, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "target " << row.target_elevated << " dikto " << row.dikto_elevated);
    desktop->set_text(editor, "");
    desktop->clipboard().put_text("");
    desktop->set_process_elevated(editor_pid, row.target_elevated);
    // own_process() is the desktop's handle for Dikto's own process, so the row can set its
    // elevation too.
    desktop->set_process_elevated(desktop->own_process(), row.dikto_elevated);
    script({answer("run as root")});
    run(job());
    EXPECT_EQ(desktop->text(editor), row.typed ? "run as root" : "");
    EXPECT_EQ(desktop->clipboard().text().value_or(""), row.typed ? "" : "run as root");
  }
}

// The attempt answers after 1500 ms and SlowFocus spends 250 ms. That gives stt_ms 1500, insert_ms
// 250 and total_ms 1750. The default job of 16000 samples at 16000 Hz gives duration_ms 1000.
TEST_F(TaskTest, HistoryEntryColumnsTimingAndEvents) {
  deps->focus = std::make_shared<SlowFocus>(clock);
  stt::SttTranscript t;
  t.text = "Plain words here";
  t.language = "en";
  t.replies = {"Plain words here"};
  script({AttemptScript{1500ms, AttemptResult(t)}});
  state::ProcessingJob j = job();
  // A blank provider name must still record stt_mode as Cloud.
  j.settings.stt_config.provider = "   ";
  j.settings.active_mode_id = "default";
  j.voice_model = {};
  j.mode_auto_activated = true;
  run(std::move(j));

  EXPECT_EQ(newest("session_mode"), "default");
  EXPECT_EQ(newest("active_mode_id"), "default");
  EXPECT_EQ(newest("active_mode_name"), "Plain");
  EXPECT_EQ(newest("stt_mode"), "Cloud");
  EXPECT_EQ(newest("dictation_language"), "en");
  EXPECT_EQ(newest("raw_stt"), "Plain words here");
  EXPECT_EQ(newest("stt_replies"), R"(["Plain words here"])");
  // The transcript carries no words, so stt_words stays NULL.
  EXPECT_FALSE(newest("stt_words"));
  EXPECT_EQ(newest("word_count"), "3");
  EXPECT_EQ(newest("stt_latency_ms"), "1500");
  EXPECT_EQ(newest("duration_ms"), "1000");
  EXPECT_EQ(newest("auto_activated"), "1");
  EXPECT_EQ(newest("fidelity_flag"), "0");
  EXPECT_EQ(newest("target_app"), "notepad.exe");
  const std::string timing = newest("pipeline_timing").value_or("");
  EXPECT_NE(timing.find(R"("stt_ms":1500)"), std::string::npos) << timing;
  EXPECT_NE(timing.find(R"("insert_ms":250)"), std::string::npos) << timing;
  EXPECT_NE(timing.find(R"("total_ms":1750)"), std::string::npos) << timing;

  auto saved = app.pages->events_named("transcription-saved");
  ASSERT_EQ(saved.size(), 1U);
  // The saved event reports the same latency and word count as the entry, and the result event
  // carries the text as a JSON string.
  EXPECT_EQ(saved[0].payload, R"({"latency_ms":1500,"words_count":3})");
  auto result = app.pages->events_named("dictation-result");
  ASSERT_EQ(result.size(), 1U);
  EXPECT_EQ(result[0].payload, R"("Plain words here")");
}

// The rows move the wall clock 300 s either side of the fixture instant, under zone offsets of +9
// h and −5 h. The counted date follows the UTC instant, not the local one: two runs land after it
// and one before.
TEST_F(TaskTest, StatisticsCountTheUtcDay) {
  // (UTC instant, zone offset) -> the UTC date counted.
  struct Row {
    std::int64_t at;
    std::int32_t offset;
    const char* day;
  };
  for (const Row& row : {Row{1772323200 + 300, 9 * 3600, "2026-03-01"}, Row{1772323200 + 300, -5 * 3600, "2026-03-01"},
                         Row{1772323200 - 300, 9 * 3600, "2026-02-28"}}) {
    wall.set(time::Instant{row.at, 0});
    wall.set_zone(row.offset, "Test");
    script({answer("one two")});
    run(job());
  }
  EXPECT_EQ(count("SELECT transcriptions_count FROM daily_stats WHERE date = '2026-03-01'"), 2);
  EXPECT_EQ(count("SELECT transcriptions_count FROM daily_stats WHERE date = '2026-02-28'"), 1);
}

TEST_F(TaskTest, RecordingDurationIsAbsentBelowOneMillisecond) {
  struct Row {
    std::uint32_t rate;
    std::size_t samples;
    std::optional<std::string> duration;
  };
  // The duration is samples × 1000 / rate. 10 samples at 16000 Hz give 0.625 ms, which is absent.
  // 16 give 1 ms, and 72000 at 48000 Hz give 1500 ms. A rate of 0 gives no value.
  for (const Row& row : {Row{0, 16000, std::nullopt}, Row{16000, 10, std::nullopt}, Row{16000, 16, "1"},
                         Row{48000, 72000, "1500"}}) {
    script({answer("short one")});
    state::ProcessingJob j = job();
    j.sample_rate = row.rate;
    // resize keeps the job's first samples when shrinking and pads with 0.1 when growing.
    j.samples.resize(row.samples, 0.1F);
    run(std::move(j));
    EXPECT_EQ(newest("duration_ms"), row.duration) << row.rate << " " << row.samples;
  }
}

// Retranscribing an id with no row fails the replace and saves no entry. Statistics and both
// events still count it. Because it isn't live, the text is copied rather than typed.
TEST_F(TaskTest, TranscriptionOfAMissingLastRecordingStillCountsAndCopies) {
  script({answer("again please")});
  state::ProcessingJob j = job();
  j.live_recording = false;
  j.retranscribe_entry_id = "00000000-0000-4000-8000-000000000000";
  run(std::move(j));
  EXPECT_TRUE(logs.has("ERROR Failed to replace transcription: row not found", kLevelAndMessage));
  EXPECT_FALSE(newest("id"));
  EXPECT_EQ(count("SELECT transcriptions_count FROM daily_stats WHERE date = '2026-03-01'"), 1);
  EXPECT_EQ(app.pages->events_named("transcription-saved").size(), 1U);
  EXPECT_EQ(app.pages->events_named("dictation-result").size(), 1U);
  EXPECT_EQ(desktop->clipboard().text().value_or(""), "again please");
  EXPECT_EQ(desktop->text(editor), "");
  auto success = overlay->last<ov::Success>();
  ASSERT_TRUE(success);
  EXPECT_TRUE(success->copied);
}

TEST_F(TaskTest, TheEntryTakesTheLastRecordingAndALiveOneIsSavedWhenRecordingsAreKept) {
  std::vector<history::recording::SaveJob> saves;
  // Saves are collected instead of written, so each case can check the job handed over.
  deps->save_recording = [&saves](history::recording::SaveJob job) { saves.push_back(std::move(job)); };
  struct Case {
    bool keep;
    config::RecordingFormat format;
    bool again;  // a second transcription of the entry just saved
    bool saved;
  };
  using enum config::RecordingFormat;
  std::optional<std::string> previous;
  std::int64_t at = 1772323200;
  // The cases are: kept as opus, kept as flac, not kept, and a retranscription of the previous
  // entry. Only the first two hand over a save.
  for (const Case& c : {Case{true, opus, false, true}, Case{true, flac, false, true}, Case{false, opus, false, false},
                        Case{true, opus, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.keep << " " << static_cast<int>(c.format) << " " << c.again);
    saves.clear();
    // Each run moves the wall clock 60 s forward, so the entry just written sorts as the newest.
    wall.set(time::Instant{at += 60, 0});  // each entry the newest
    *s->last_recording->lock_blocking() = state::RecordedDictation{};
    script({answer("kept words")});
    state::ProcessingJob j = job();
    j.settings.privacy.keep_recordings = c.keep;
    j.settings.privacy.recording_format = c.format;
    j.settings.privacy.recording_retention_days = 30;
    j.settings.privacy.history_retention_days = 7;
    if (c.again) {
      j.live_recording = false;
      j.retranscribe_entry_id = previous;
    }
    run(std::move(j));

    const std::optional<std::string> id = newest("id");
    ASSERT_TRUE(id);
    if (c.again) {
      // A retranscription replaces the earlier entry in place and keeps its id.
      EXPECT_EQ(id, previous);
    }
    previous = id;
    const auto last = *s->last_recording->lock_blocking();
    ASSERT_TRUE(last);
    // Whether or not it is live, the last recording must point at the entry just written and be
    // marked as from history.
    EXPECT_EQ(last->retranscribe_entry_id, id);
    EXPECT_TRUE(last->from_history);

    ASSERT_EQ(saves.size(), c.saved ? 1U : 0U);
    if (!c.saved) continue;
    EXPECT_EQ(saves[0].config_dir, s->config_dir);
    EXPECT_EQ(saves[0].entry_id, *id);
    ASSERT_TRUE(saves[0].samples);
    // The save carries the default job's 16000 samples at 16000 Hz and both retention settings.
    EXPECT_EQ(saves[0].samples->size(), 16000U);
    EXPECT_EQ(saves[0].sample_rate, 16000U);
    EXPECT_EQ(saves[0].recording_retention_days, 30U);
    EXPECT_EQ(saves[0].history_retention_days, 7U);
    EXPECT_EQ(saves[0].flac, c.format == flac);
  }
  // Four runs leave three history entries, because the retranscription replaced one instead of
  // adding a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE entry_type = 'history'"), 3);
}

}  // namespace
}  // namespace dikto::processing
