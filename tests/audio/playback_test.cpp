// Interface sounds: the completion action runs once the sound is over, and on
// every failure after play_sound has accepted the sound.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/playback.hpp"
#include "core/async/runtime.hpp"
#include "core/async/runtime_thread.hpp"
#include "platform/sim/sim_audio_output.hpp"
#include "platform/window_host.hpp"
#include "support/audio_tools.hpp"
#include "support/log_capture.hpp"

namespace dikto::audio::playback {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimAudioOutput;
using platform::sim::SimOutputScript;

// Remembers whether, when and where the completion action ran, and whether it
// was dropped unrun.
struct Completion {
  // Shared through shared_ptr by the Completion and every copy of its action, so the test can
  // still read runs, dropped and thread after play_sound has destroyed the action; mu guards all
  // fields and cv wakes wait_ran.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int runs = 0;
    bool dropped = false;
    std::thread::id thread;
    std::function<void()> probe;  // runs inside the action
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  // Marks the state as dropped when destroyed without having run.
  struct Guard {
    std::shared_ptr<State> state;
    bool ran = false;
    explicit Guard(std::shared_ptr<State> s) : state(std::move(s)) {}
    // Moving nulls the source's state, so only the final owner's destructor can report a drop;
    // with a copy instead, each moved-from action would mark dropped when destroyed.
    Guard(Guard&& o) noexcept : state(std::move(o.state)), ran(o.ran) {}
    // Runs whenever the action is destroyed; ran is still false only if the call never happened,
    // which is what UnresolvableResourceFolderDropsTheAction checks.
    ~Guard() {
      if (state && !ran) {
        std::lock_guard lock(state->mu);
        state->dropped = true;
        state->cv.notify_all();
      }
    }
  };

  OnFinished action() {
    // mutable because the call sets ran on the lambda's own guard. The probe runs before mu is
    // taken, so it can query output_ without holding the lock.
    return [guard = Guard(state)]() mutable {
      if (guard.state->probe) guard.state->probe();
      std::lock_guard lock(guard.state->mu);
      ++guard.state->runs;
      guard.state->thread = std::this_thread::get_id();
      guard.ran = true;
      guard.state->cv.notify_all();
    };
  }
  // Predicate wait: returns true at once if the action already ran, otherwise waits up to timeout
  // and returns false if it never did.
  bool wait_ran(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(state->mu);
    return state->cv.wait_for(lock, timeout, [&] { return state->runs > 0; });
  }
  int runs() {
    std::lock_guard lock(state->mu);
    return state->runs;
  }
};

class PlaybackTest : public ::testing::Test {
 protected:
  // The placeholder file holds the 12 bytes RIFF....WAVE, the count checked after playback. Each
  // hook runs its job on a fresh std::thread kept in threads_; resolve_resource and start_thread
  // instead fail with the stored message when resolve_error_ or thread_error_ holds one.
  PlaybackTest() {
    std::filesystem::create_directories(dir_.path() / "sounds");
    std::ofstream(dir_.path() / "sounds" / "dictation-ended.wav") << "RIFF....WAVE";
    host_.resolve_resource = [this](std::string_view rel) -> Result<std::filesystem::path> {
      if (resolve_error_) return fail(*resolve_error_);
      return dir_.path() / rel;
    };
    host_.run_blocking = [this](Job job) {
      ++blocking_jobs_;
      add_thread(std::move(job));
    };
    host_.start_thread = [this](Job job) -> Status {
      if (thread_error_) return fail(*thread_error_);
      add_thread(std::move(job));
      return ok();
    };
    host_.output = output_;
  }
  // A held sim stream is released first; with hold set and no release the playback thread would
  // never end and the joins below would hang.
  ~PlaybackTest() override {
    output_->release();
    // The blocking job adds the playback thread itself: join until none is left.
    for (std::size_t i = 0;; ++i) {
      std::thread* t = nullptr;
      {
        std::lock_guard lock(threads_mu_);
        // The size is read again on each pass because a thread being joined may still append one;
        // the lock is dropped before join so that append is not blocked.
        if (i == threads_.size()) break;
        t = &threads_[i];
      }
      t->join();
    }
  }

  void add_thread(Job job) {
    std::lock_guard lock(threads_mu_);
    threads_.emplace_back(std::move(job));
  }
  std::thread::id thread_id(std::size_t i) {
    std::lock_guard lock(threads_mu_);
    return threads_.at(i).get_id();
  }

  test_audio::TempDir dir_;
  std::shared_ptr<SimAudioOutput> output_ = std::make_shared<SimAudioOutput>();
  SoundHost host_;
  std::optional<std::string> resolve_error_;
  std::optional<std::string> thread_error_;
  std::atomic<int> blocking_jobs_{0};
  std::mutex threads_mu_;
  std::deque<std::thread> threads_;  // stable addresses while threads are added
  dikto::testing::LogCapture logs_;
};

// With hold set the sim output keeps the sound playing until release(); the 50 ms check shows the
// action waits for it, and the probe, run inside the action, records that by then the play was
// finished, the sink released and no stream open.
TEST_F(PlaybackTest, CompletionRunsAfterTheLastSampleWasHandedOver) {
  output_->set_script({.hold = true});
  Completion done;
  std::atomic<bool> finished_first{false};
  done.state->probe = [&] {
    const auto played = output_->played();
    finished_first = played.size() == 1 && played[0].finished && played[0].sink_released &&
                     output_->streams_open() == 0;
  };
  ASSERT_TRUE(play_sound(host_, "dictation-ended", done.action()));
  ASSERT_TRUE(output_->wait_for_plays(1, 10s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(done.runs(), 0);  // still playing
  output_->release();
  ASSERT_TRUE(done.wait_ran());
  EXPECT_TRUE(finished_first);
  EXPECT_EQ(output_->played()[0].bytes, 12u);  // the file's bytes reached the decoder
  EXPECT_TRUE(logs_.lines().empty());
}

// One failure path: script makes the named sim step fail, remove_file deletes the sound before
// play_sound, and thread_error makes start_thread fail.
struct FailureCase {
  const char* name;
  SimOutputScript script;
  bool remove_file = false;
  std::optional<std::string> thread_error;
  std::string line;  // after the dictation-ended file's path is substituted for {path}
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PlaybackFailure : public PlaybackTest, public ::testing::WithParamInterface<FailureCase> {};

// On every path play_sound still succeeds, then exactly one Error line is logged under the
// playback target, the action runs once and no stream stays open.
TEST_P(PlaybackFailure, LogsItsLineAndStillCompletes) {
  const auto& c = GetParam();
  output_->set_script(c.script);
  thread_error_ = c.thread_error;
  const auto path = dir_.path() / "sounds" / "dictation-ended.wav";
  if (c.remove_file) std::filesystem::remove(path);
  Completion done;
  ASSERT_TRUE(play_sound(host_, "dictation-ended", done.action()));
  ASSERT_TRUE(done.wait_ran());
  EXPECT_EQ(done.runs(), 1);
  std::string expected = c.line;
  // 6 is the length of {path}; only its first occurrence is replaced.
  if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path.string());
  const auto lines = logs_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Error);
  EXPECT_EQ(lines[0].target, "dikto_voice::audio::playback");
  EXPECT_EQ(lines[0].message, expected);
  EXPECT_EQ(output_->streams_open(), 0u);
}

// The naming lambda turns each case's name into the test name suffix, so names must stay valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Paths, PlaybackFailure,
    ::testing::Values(
        FailureCase{"missing_file", {}, true, std::nullopt,
                    "Failed to read sound file {path}: No such file or directory"},
        FailureCase{"no_output_device", {.open_error = "No default output device available"}, false, std::nullopt,
                    "Failed to open default audio OutputStream for dictation-ended: No default output device available"},
        FailureCase{"no_sink", {.sink_error = "Device unavailable"}, false, std::nullopt,
                    "Failed to create audio Sink for dictation-ended: Device unavailable"},
        FailureCase{"undecodable", {.decode_error = "Format not recognised."}, false, std::nullopt,
                    "Failed to decode sound data for dictation-ended: Format not recognised."},
        FailureCase{"device_lost_while_playing", {.play_error = "Device lost"}, false, std::nullopt,
                    "Failed to play sound dictation-ended: Device lost"},
        FailureCase{"no_playback_thread", {}, false, "Resource temporarily unavailable",
                    "Failed to start playback thread for dictation-ended: Resource temporarily unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

// run_blocking's thread is the first one added, index 0; when start_thread fails no second thread
// exists, so the action must have run there.
TEST_F(PlaybackTest, WithoutAPlaybackThreadTheActionRunsOnTheBlockingJob) {
  thread_error_ = "Resource temporarily unavailable";
  Completion done;
  ASSERT_TRUE(play_sound(host_, "dictation-ended", done.action()));
  ASSERT_TRUE(done.wait_ran());
  EXPECT_EQ(done.state->thread, thread_id(0));  // the blocking job's thread
}

// A resolve failure comes back synchronously: play_sound returns the error, the action is
// destroyed unrun, no blocking job starts and nothing is logged.
TEST_F(PlaybackTest, UnresolvableResourceFolderDropsTheAction) {
  resolve_error_ = "no resource folder";
  Completion done;
  auto played = play_sound(host_, "dictation-ended", done.action());
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "Failed to resolve sound path: no resource folder");
  EXPECT_EQ(done.runs(), 0);
  EXPECT_TRUE(done.state->dropped);
  EXPECT_EQ(blocking_jobs_, 0);
  EXPECT_TRUE(logs_.lines().empty());
}

TEST(PlaybackHost, RunsTheFileJobOnTheRuntimesBlockingPool) {
  auto app = platform::AppBuilder().build({}, {.worker_threads = 1});
  ASSERT_TRUE(app.has_value());
  auto output = std::make_shared<SimAudioOutput>();
  const SoundHost host = make_sound_host(**app, output);
  dikto::testing::LogCapture logs;
  // The test program has no resources folder beside it: the read fails, and
  // the completion action runs on the pool thread that tried.
  std::promise<bool> on_pool;
  ASSERT_TRUE(play_sound(host, "no-such-sound", [&] {
    // A false is_runtime_thread means the action ran off the runtime's async threads; the promise
    // also serves as the bounded signal the test waits on.
    on_pool.set_value(!async::is_runtime_thread());
  }));
  auto ran = on_pool.get_future();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ran.get());
  const auto lines = logs.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Failed to read sound file ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/resources/sounds/no-such-sound.wav: No such file or directory")) << lines[0];
  app->reset();  // the runtime ends with the application
}

}  // namespace
}  // namespace dikto::audio::playback
