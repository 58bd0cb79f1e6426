/*
 * Checks that DeferredAudioDevices calls its opening function lazily and just once. Constructing
 * it opens nothing, prepare() starts the opening off the calling thread and returns at once, and
 * every query waits for that one opening to finish. HeldOpening blocks the opening on a condition
 * variable until release(), so the test decides when the backend becomes ready. A second test
 * covers an opening that yields no backend.
 */
#include "platform/deferred_audio_devices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sim/sim_audio_devices.hpp"

namespace dikto::platform {
namespace {

// A backend whose opening the test holds back, counting the openings and
// noting the thread they ran on.
struct HeldOpening {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> openings{0};
  std::thread::id opened_on;
  std::shared_ptr<sim::SimAudioDevices> backend = std::make_shared<sim::SimAudioDevices>();

  DeferredAudioDevices::Open open() {
    return [this]() -> std::shared_ptr<AudioDevices> {
      // Counted before taking the lock, so the count is already visible while the opening is still
      // blocked.
      ++openings;
      std::unique_lock lock(mu);
      opened_on = std::this_thread::get_id();
      cv.wait(lock, [&] { return released; });
      return backend;
    };
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(DeferredAudioDevices, OpensOnceOnAWorkerWhenFirstNeededAndEveryCallerWaitsForIt) {
  HeldOpening held;
  held.backend->add_device({.name = "Mic", .config = {SampleFormat::F32, 48000, 1, std::nullopt}});
  held.backend->set_default(0);
  DeferredAudioDevices devices(held.open());
  EXPECT_EQ(held.openings.load(), 0);

  devices.prepare();  // returns while the opening is held back
  devices.prepare();
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      auto listed = devices.input_devices();
      if (listed && listed->size() == 1 && devices.default_input_device()) ++answered;
    });
  }
  // Gives the four callers time to block; none may have answered while the opening is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(answered.load(), 0);
  held.release();
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 4);
  // Two prepare() calls and four waiting callers still share a single opening.
  EXPECT_EQ(held.openings.load(), 1);
  EXPECT_NE(held.opened_on, std::this_thread::get_id());
}

TEST(DeferredAudioDevices, WithoutABackendThereIsNoDeviceAndListingSaysWhy) {
  DeferredAudioDevices devices([]() -> std::shared_ptr<AudioDevices> { return nullptr; });
  EXPECT_EQ(devices.default_input_device(), nullptr);
  auto listed = devices.input_devices();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Audio system unavailable");
}

}  // namespace
}  // namespace dikto::platform
