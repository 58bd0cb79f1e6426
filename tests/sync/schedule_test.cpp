// The scheduled sync runs on virtual time, and a run asked for while another
// is in progress.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "history/daily_stats.hpp"
#include "history/stats_compute.hpp"
#include "sync/cycle.hpp"
#include "sync/sync_app.hpp"

namespace dikto::sync {
namespace {

using test::FakeSyncService;
using testing::SyncDevice;

// Virtual time that notes each pause (its length, and how many pulls the
// service had seen when it began) and, after `limit` pauses, parks the task
// for good.
class CountedWaits final : public async::Waits {
 public:
  CountedWaits(const FakeSyncService& service, std::size_t limit) : service_(service), limit_(limit) {}

  std::uint64_t now_ms() override { return clock_.now_ms(); }
  void sleep_ms(std::uint64_t ms) override { clock_.sleep_ms(ms); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline_ms,
                  const std::function<bool()>& done) override {
    clock_.wait_until(lock, cv, deadline_ms, done);
  }
  boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override {
    bool park = false;
    {
      std::lock_guard lock(mu_);
      pauses_.push_back({ms, service_.count("GET", "/api/sync/pull")});
      park = pauses_.size() > limit_;
    }
    if (park) {
      // A timer the runtime drops when the application goes.
      cv_.notify_all();
      co_await async::real_waits().pause_ms(24 * 3600 * 1000);
      co_return;
    }
    co_await clock_.pause_ms(ms);
  }

  struct Pause {
    std::uint64_t ms;
    std::size_t pulls_before;
    bool operator==(const Pause&) const = default;
  };
  std::vector<Pause> pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  // Waits (bounded) until the task has parked on its last pause.
  std::vector<Pause> parked() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return pauses_.size() > limit_; });
    return pauses_;
  }

 private:
  const FakeSyncService& service_;
  std::size_t limit_;
  async::VirtualTime clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pause> pauses_;
};

class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = a.db();
    const std::string today = history::stats_compute::date_days_ago(0);
    ASSERT_TRUE(history::record_daily_stats(conn, today, 10, 100).has_value());
  }
  std::shared_ptr<CountedWaits> install(std::size_t limit) {
    auto waits = std::make_shared<CountedWaits>(service, limit);
    a.t.state->sync->waits = waits;
    return waits;
  }

  FakeSyncService service;
  SyncDevice a{service};
};

TEST_F(ScheduleTest, StartupRunsOnceAfter25sThenUploadsTheStatisticsAgain) {
  auto waits = install(1);
  auto done = a.t.app->runtime().spawn_future(startup_sync_task(*a.t.app));
  done.get();
  const std::vector<CountedWaits::Pause> expected{{25'000, 0}};
  EXPECT_EQ(waits->pauses(), expected);
  EXPECT_EQ(service.count("GET", "/api/sync/pull"), 1u);
  // One upload at the end of the cycle, one more by the task.
  EXPECT_EQ(service.count("POST", "/api/stats/push"), 2u);
}

TEST_F(ScheduleTest, PeriodicPassesStart300sAfterTheLastEnded) {
  auto waits = install(3);
  a.t.app->runtime().spawn(periodic_sync_task(*a.t.app));
  const auto pauses = waits->parked();
  const std::vector<CountedWaits::Pause> expected{{300'000, 0}, {300'000, 1}, {300'000, 2}, {300'000, 3}};
  EXPECT_EQ(pauses, expected);
  EXPECT_EQ(service.count("POST", "/api/stats/push"), 6u);
}

TEST_F(ScheduleTest, PausedScheduledRunsOnlyUploadTheStatistics) {
  a.change([](config::AppConfig& c) { c.sync_paused = true; });
  install(1);
  a.t.app->runtime().spawn_future(startup_sync_task(*a.t.app)).get();
  EXPECT_EQ(service.count("GET", "/api/sync/pull"), 0u);
  EXPECT_EQ(service.count("POST", "/api/stats/push"), 1u);
}

TEST_F(ScheduleTest, ARunAskedForDuringAnotherWaitsForIt) {
  a.insert(testing::pending_note("n1", 1'740'000'000));
  service.hold_next("/api/sync/push");
  auto scheduled = a.start(false);
  ASSERT_TRUE(service.wait_held());
  auto asked = a.start(true);
  // The asked-for run does not pull while the other holds the run.
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(service.count("GET", "/api/sync/pull"), 1u);
  service.release();
  EXPECT_TRUE(scheduled.get());
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(service.count("GET", "/api/sync/pull"), 2u);
  EXPECT_EQ(service.count("POST", "/api/sync/push"), 1u);
}

}  // namespace
}  // namespace dikto::sync
