// The media-control worker: its queue and epoch as the callers see them, and
// the order in which it runs the media operations, with scripted operations.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/temp_config_dir.hpp"
#include "media_control/duck_ledger.hpp"
#include "media_control/sentinel.hpp"
#include "media_control/worker.hpp"
#include "scripted_operations.hpp"
#include "support/log_capture.hpp"

namespace dikto::media_control {
namespace {

namespace fs = std::filesystem;
using config::testing::TempConfigDir;
using testing::OpsScript;
using testing::ScriptedOperations;
using Calls = std::vector<std::string>;

constexpr std::string_view kEmptyResume = "Media control: Resume with empty snapshot — no-op";

const LedgerEntry kQuieted{"pulse|/usr/bin/mpv%b7", 4321, 0.8f, "mpv"};

// --- the queue on its own (no thread) --------------------------------------------------

bool queue_is_empty(CommandQueue& queue) {
  MediaCommand c;
  return queue.receive(c, std::chrono::milliseconds(0)) == CommandQueue::Received::TimedOut;
}

TEST(MediaControlRequests, PauseWithoutAnyFlagDoesNothing) {
  MediaControlWorker worker(std::make_shared<CommandQueue>());
  EXPECT_FALSE(request_pause(worker, false, false));
  EXPECT_EQ(worker.epoch(), 0u);
  EXPECT_TRUE(queue_is_empty(worker.queue()));
}

TEST(MediaControlRequests, FullQueueStillMovesTheEpochSoTheDelayedResumeIsStale) {
  dikto::testing::LogCapture logs;
  MediaControlWorker worker(std::make_shared<CommandQueue>());
  for (std::size_t i = 0; i < kQueueCapacity; ++i) ASSERT_TRUE(request_pause(worker, true, true));
  const std::uint64_t at_stop = worker.epoch();
  EXPECT_FALSE(request_pause(worker, true, false));
  EXPECT_EQ(worker.epoch(), at_stop + 1);
  EXPECT_FALSE(request_resume_for_epoch(worker, at_stop));
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                 "Media control queue full; pause not queued",
                                 "Media control: skipping stale resume for epoch 8 (current 9)",
                             }));
  EXPECT_EQ(logs.lines()[0].level, log::Level::Warn);
  EXPECT_EQ(logs.lines()[1].level, log::Level::Debug);
}

TEST(MediaControlRequests, ResumeForTheCurrentEpochIsQueued) {
  MediaControlWorker worker(std::make_shared<CommandQueue>());
  ASSERT_TRUE(request_pause(worker, true, false));
  EXPECT_TRUE(request_resume_for_epoch(worker, worker.epoch()));
  MediaCommand c;
  ASSERT_EQ(worker.queue().receive(c, std::chrono::milliseconds(0)), CommandQueue::Received::Command);
  EXPECT_TRUE(std::holds_alternative<MediaCommand::Pause>(c.value));
  ASSERT_EQ(worker.queue().receive(c, std::chrono::milliseconds(0)), CommandQueue::Received::Command);
  EXPECT_TRUE(std::holds_alternative<MediaCommand::Resume>(c.value));
}

TEST(MediaControlRequests, ResumeOnAFullQueueRunsAfterTheCommandsBeforeIt) {
  dikto::testing::LogCapture logs;
  MediaControlWorker worker(std::make_shared<CommandQueue>());
  for (std::size_t i = 0; i < kQueueCapacity; ++i) ASSERT_TRUE(request_pause(worker, true, false));
  request_resume(worker);
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Media control queue full; resume not queued"});
  // The worker takes one command; a later request finds the Resume ahead of it.
  MediaCommand c;
  ASSERT_EQ(worker.queue().receive(c, std::chrono::milliseconds(0)), CommandQueue::Received::Command);
  EXPECT_EQ(worker.queue().try_send(MediaCommand{MediaCommand::RestoreAtStartup{}}), SendOutcome::Full);
  std::vector<std::size_t> kinds;
  while (worker.queue().receive(c, std::chrono::milliseconds(0)) == CommandQueue::Received::Command)
    kinds.push_back(c.value.index());
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 0, 1}));
  // Without a later sender, the worker still gets it once the queue is drained.
  for (std::size_t i = 0; i < kQueueCapacity; ++i) ASSERT_TRUE(request_pause(worker, true, false));
  request_resume(worker);
  for (std::size_t i = 0; i < kQueueCapacity; ++i) worker.queue().receive(c, std::chrono::milliseconds(0));
  ASSERT_EQ(worker.queue().receive(c, std::chrono::milliseconds(0)), CommandQueue::Received::Command);
  EXPECT_TRUE(std::holds_alternative<MediaCommand::Resume>(c.value));
  EXPECT_TRUE(queue_is_empty(worker.queue()));
}

TEST(MediaControlRequests, GoneWorkerIsReported) {
  dikto::testing::LogCapture logs;
  MediaControlWorker worker(std::make_shared<CommandQueue>());
  worker.queue().close_receiver();
  EXPECT_FALSE(request_pause(worker, true, false));
  EXPECT_EQ(worker.epoch(), 1u);
  request_resume(worker);
  EXPECT_EQ(request_restore_at_startup(worker), SendOutcome::Disconnected);
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                 "Media control worker disconnected",
                                 "Media control worker disconnected; resume not queued",
                             }));
}

TEST(MediaControlRequests, ReleasedHandleEndsTheWorkerAfterItsQueue) {
  auto queue = std::make_shared<CommandQueue>();
  {
    MediaControlWorker worker(queue);
    request_resume(worker);
  }
  MediaCommand c;
  EXPECT_EQ(queue->receive(c, std::chrono::milliseconds(0)), CommandQueue::Received::Command);
  EXPECT_EQ(queue->receive(c, std::chrono::seconds(5)), CommandQueue::Received::Disconnected);
}

// --- the worker thread with scripted operations ---------------------------------------

class MediaControlWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(dir_.dir()); }
  // A worker keeping its files in `folder`, in place of the running one.
  void start(const fs::path& folder) {
    worker_.reset();
    auto spawned = spawn_worker(ops_, folder);
    ASSERT_TRUE(spawned) << spawned.error();
    worker_.emplace(std::move(*spawned));
  }
  const MediaControlWorker& worker() { return *worker_; }
  // Waits until every command sent so far has run: a Resume on an empty slot
  // logs its line once everything before it is done.
  void drain() {
    const std::size_t before = logs_.count(kEmptyResume);
    request_resume(worker());
    ASSERT_TRUE(logs_.wait_for(kEmptyResume, before + 1));
  }
  fs::path file(std::string_view name) const { return dir_.dir() / name; }

  TempConfigDir dir_;
  dikto::testing::LogCapture logs_;
  std::shared_ptr<ScriptedOperations> ops_ = std::make_shared<ScriptedOperations>(dir_.dir());
  std::optional<MediaControlWorker> worker_;
};

TEST_F(MediaControlWorkerTest, PauseAndResumeUndoWhatWasDone) {
  ops_->set_script({.players_to_pause = {"mpv", "vlc"}, .ducked = {kQuieted}});
  ASSERT_TRUE(request_pause(worker(), true, true));
  request_resume(worker());
  drain();
  EXPECT_EQ(ops_->calls(),
            (Calls{"pause_media", "duck", "unduck_held 1 sentinel", "resume_media mpv vlc", "settle 1/1"}));
  EXPECT_FALSE(sentinel_exists(dir_.dir()));
}

TEST_F(MediaControlWorkerTest, SentinelMarksAPauseThatDidSomething) {
  struct Case {
    bool pause_media, duck_audio;
    OpsScript script;
    Calls calls;
  };
  const Case cases[] = {
      {true, false, {.players_to_pause = {"mpv"}}, {"pause_media", "unduck_held 0 sentinel", "resume_media mpv"}},
      // A duck alone is enough; the players are not asked.
      {false, true, {.ducked = {kQuieted}}, {"duck", "unduck_held 1 sentinel", "resume_media", "settle 1/1"}},
      // Nothing playing and nothing quieted: no sentinel, no snapshot to resume.
      {true, true, {}, {"pause_media", "duck"}},
  };
  for (const auto& c : cases) {
    const std::size_t before = ops_->calls().size();
    ops_->set_script(c.script);
    ASSERT_TRUE(request_pause(worker(), c.pause_media, c.duck_audio));
    request_resume(worker());
    drain();
    const Calls calls = ops_->calls();
    EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls);
    EXPECT_FALSE(sentinel_exists(dir_.dir()));
  }
}

TEST_F(MediaControlWorkerTest, EmptyPauseLeavesTheSlotEmpty) {
  ASSERT_TRUE(request_pause(worker(), true, true));
  ASSERT_TRUE(ops_->wait_for_calls(2));
  drain();  // this Resume finds no snapshot
  EXPECT_EQ(ops_->calls(), (Calls{"pause_media", "duck"}));
  EXPECT_FALSE(fs::exists(file("media_pause_active")));
  EXPECT_EQ(logs_.lines().back().level, log::Level::Debug);
}

TEST_F(MediaControlWorkerTest, SecondPauseIsDroppedUntilTheResume) {
  ops_->set_script({.players_to_pause = {"first"}});
  ASSERT_TRUE(request_pause(worker(), true, false));
  ASSERT_TRUE(ops_->wait_for_calls(1));
  ops_->set_script({.players_to_pause = {"second"}, .ducked = {kQuieted}});
  ASSERT_TRUE(request_pause(worker(), true, true));
  request_resume(worker());
  drain();
  EXPECT_EQ(ops_->calls(), (Calls{"pause_media", "unduck_held 0 sentinel", "resume_media first"}));
}

TEST_F(MediaControlWorkerTest, FullQueueBehindABlockedOperation) {
  ops_->set_script({.players_to_pause = {"mpv"}});
  ops_->block("pause_media");
  ASSERT_TRUE(request_pause(worker(), true, false));
  ASSERT_TRUE(ops_->wait_for_calls(1));  // the worker is inside the blocked pause
  const std::uint64_t at_stop = worker().epoch();
  request_resume(worker());  // the first dictation ends
  for (std::size_t i = 1; i < kQueueCapacity; ++i) ASSERT_TRUE(request_pause(worker(), true, false));
  // A new dictation: its pause is not queued, but the epoch moves, so the
  // first dictation's delayed resume (after its end sound) is skipped.
  EXPECT_FALSE(request_pause(worker(), true, false));
  EXPECT_FALSE(request_resume_for_epoch(worker(), at_stop));
  // Its own resume finds the queue full, and still runs after the others.
  request_resume(worker());
  ops_->release("pause_media");
  ASSERT_TRUE(ops_->wait_for_calls(6));
  drain();
  EXPECT_EQ(ops_->calls(), (Calls{"pause_media", "unduck_held 0 sentinel", "resume_media mpv", "pause_media",
                                  "unduck_held 0 sentinel", "resume_media mpv"}));
  EXPECT_FALSE(sentinel_exists(dir_.dir()));
}

TEST_F(MediaControlWorkerTest, NewPauseAbortsTheSettleAndStillClearsTheSentinel) {
  ops_->set_script({.ducked = {kQuieted}, .settle_until_abort = true});
  ASSERT_TRUE(request_pause(worker(), false, true));
  save_ledger(dir_.dir(), {kQuieted});  // as the duck pass leaves it
  request_resume(worker());
  ASSERT_TRUE(ops_->wait_for_calls(4));  // inside the settle poll
  ops_->block("duck");
  ASSERT_TRUE(request_pause(worker(), false, true));
  ASSERT_TRUE(ops_->wait_for_calls(5));  // the poll gave way to the new Pause
  EXPECT_FALSE(sentinel_exists(dir_.dir()));        // removed by the aborted Resume
  EXPECT_TRUE(ledger_exists(dir_.dir()));           // kept for the next duck
  ops_->set_script({.ducked = {kQuieted}});
  ops_->release("duck");
  request_resume(worker());
  drain();
  // The new Pause wrote the sentinel again; its Resume settled and cleared the ledger.
  EXPECT_EQ(ops_->calls(), (Calls{"duck", "unduck_held 1 sentinel", "resume_media", "settle 1/1", "duck",
                                  "unduck_held 1 sentinel", "resume_media", "settle 1/1"}));
  EXPECT_FALSE(ledger_exists(dir_.dir()));
  EXPECT_FALSE(sentinel_exists(dir_.dir()));
}

TEST_F(MediaControlWorkerTest, UnsettledResumeKeepsTheLedger) {
  for (const bool settled : {false, true}) {
    ops_->set_script({.ducked = {kQuieted}, .settled = settled});
    save_ledger(dir_.dir(), {kQuieted});
    ASSERT_TRUE(request_pause(worker(), false, true));
    request_resume(worker());
    drain();
    EXPECT_EQ(ledger_exists(dir_.dir()), !settled);
    EXPECT_FALSE(sentinel_exists(dir_.dir()));
  }
}

TEST_F(MediaControlWorkerTest, RestoreAtStartupEmptiesTheSlotAndRemovesTheSentinel) {
  for (const bool sentinel_before : {false, true}) {
    if (sentinel_before) write_sentinel(dir_.dir());
    ASSERT_EQ(request_restore_at_startup(worker()), SendOutcome::Sent);
    drain();
    EXPECT_FALSE(sentinel_exists(dir_.dir()));
  }
  EXPECT_EQ(ops_->calls(), (Calls{"restore", "restore"}));
  // A snapshot held at that moment is dropped: its Resume has nothing to do.
  ops_->set_script({.players_to_pause = {"mpv"}});
  ASSERT_TRUE(request_pause(worker(), true, false));
  ASSERT_EQ(request_restore_at_startup(worker()), SendOutcome::Sent);
  drain();
  EXPECT_EQ(ops_->calls().back(), "restore");
}

TEST_F(MediaControlWorkerTest, UnresolvableFolderOnlyLosesTheSentinel) {
  fs::create_directories(dir_.dir());
  std::ofstream(file("file")) << "x";
  start(file("file"));
  ops_->set_script({.players_to_pause = {"mpv"}});
  ASSERT_TRUE(request_pause(worker(), true, false));
  request_resume(worker());
  drain();
  EXPECT_EQ(ops_->calls(), (Calls{"pause_media", "unduck_held 0", "resume_media mpv"}));
  std::vector<std::string> warnings;
  for (const auto& l : logs_.lines()) {
    if (l.level == log::Level::Warn) warnings.push_back(l.target + " " + l.message.substr(0, 44));
  }
  const std::string line = "dikto_voice::media_control::sentinel Failed to resolve media pause sentinel path:";
  EXPECT_EQ(warnings, (std::vector<std::string>{line, line}));  // the write and the removal
}

}  // namespace
}  // namespace dikto::media_control
