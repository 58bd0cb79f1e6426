// Update checks: versions and notes, the command's and the background
// check's records and announcements, the schedule on virtual time, the
// start-up clearing, the store installation, the tray's check, and the
// download with its progress events ending in a restart.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/update_app.hpp"
#include "account/updates.hpp"
#include "app/tray.hpp"
#include "support/minisign_signer.hpp"

namespace dikto::account::updates {
namespace {

using testing::UpdateApp;

// newer_version returns the candidate, trimmed but otherwise as given, only when it and the
// current version are full x.y.z versions and the candidate is strictly newer. A lowercase v
// prefix, even repeated, is tolerated. Prereleases compare numerically by identifier and rank
// below the release, and differing build metadata counts as newer.
TEST(UpdateVersions, NewerVersionsByTheStrictOrder) {
  struct Case {
    std::string_view current;
    std::optional<std::string_view> candidate;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"1.0.0", " 1.0.1\n", "1.0.1"},
      {"1.0.0", "v1.0.1", "v1.0.1"},
      {"1.0.0", "vv1.0.1", "vv1.0.1"},
      {"1.0.0", "V1.0.1", std::nullopt},
      {"1.0.0", "1.0", std::nullopt},
      {"1.0.0", "latest", std::nullopt},
      {"1.0.0", "", std::nullopt},
      {"1.0.0", std::nullopt, std::nullopt},
      {"1.0", "9.9.9", std::nullopt},
      {"1.0.0-beta.5", "1.0.0-beta.10", "1.0.0-beta.10"},
      {"1.0.0-beta.5", "1.0.0", "1.0.0"},
      {"1.0.0", "1.0.0-rc.1", std::nullopt},
      {"1.0.0+1", "1.0.0+2", "1.0.0+2"},
      {"1.0.0", "1.0.0+1", "1.0.0+1"},
      {"1.0.0", "1.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(newer_version(c.current, c.candidate), c.expected) << c.current << " / " << c.candidate.value_or("(none)");
  }
}

// release_notes_summary trims the notes and withholds them when blank or when they look like a
// changelog, that is, with a ## [version] heading or a ### heading such as Fixes, matched
// case-sensitively.
TEST(UpdateVersions, ChangelogNotesAreWithheld) {
  EXPECT_EQ(release_notes_summary("  Faster start.  "), "Faster start.");
  EXPECT_EQ(release_notes_summary("## [1.2.0] - 2026-01-02\nStuff"), std::nullopt);
  EXPECT_EQ(release_notes_summary("Intro\n### Fixes\n- a"), std::nullopt);
  EXPECT_EQ(release_notes_summary("Intro\n### fixes\n- a"), "Intro\n### fixes\n- a");
  EXPECT_EQ(release_notes_summary(" \n\t"), std::nullopt);
  EXPECT_EQ(release_notes_summary(std::nullopt), std::nullopt);
}

// check_delay returns milliseconds until the next check. It is zero when never checked, when the
// stored time is ahead of now, when the last argument is true, or when now is zero. Otherwise the
// channel interval minus the elapsed time applies: a stable check 47 hours ago waits one hour of
// its 48, and beta is already due after 25 hours.
TEST(UpdateSchedule, TheDelayFollowsTheLastCheckAndTheChannel) {
  constexpr std::uint64_t hour = 3'600'000, now = 1'800'000'000'000;
  EXPECT_EQ(check_delay(config::UpdateChannel::stable, 0, now, false), 0u);
  EXPECT_EQ(check_delay(config::UpdateChannel::stable, now + 1, now, false), 0u);
  EXPECT_EQ(check_delay(config::UpdateChannel::stable, now - 47 * hour, now, false), hour);
  EXPECT_EQ(check_delay(config::UpdateChannel::beta, now - 25 * hour, now, false), 0u);
  EXPECT_EQ(check_delay(config::UpdateChannel::beta, now - 60'000, now, true), 0u);
  EXPECT_EQ(check_delay(config::UpdateChannel::beta, now - 60'000, 0, false), 0u);  // a clock before 1970
}

// Each test gets a fresh UpdateApp, so endpoints and scripted replies do not carry over.
class UpdateChecks : public ::testing::Test {
 protected:
  UpdateApp u;
};

// Each successful check_for_updates stamps last_update_check_ms with one settings_updated event.
// It records a newer version as pending or clears the pending one, returns null or the version
// with its notes, and shows no notification. A failed fetch leaves the stamp untouched.
TEST_F(UpdateChecks, TheCommandRecordsEveryCheckAndShowsNothing) {
  u.change([](config::AppConfig& c) { c.pending_update_version = "1.0.5"; });
  u.publish("1.0.0");
  const std::size_t events = u.settings_events();
  // 1.0.0 is not newer than the app's own 1.0.0, so the stale pending 1.0.5 is cleared.
  EXPECT_EQ(u.run(check_for_updates(*u.t.app)), Result<std::string>("null"));
  EXPECT_GT(u.settings().last_update_check_ms, 1'700'000'000'000u);
  EXPECT_EQ(u.settings().pending_update_version, std::nullopt);
  EXPECT_EQ(u.settings_events(), events + 1);
  EXPECT_EQ(u.server.last_request().path, "/app-releases/stable/latest.json");

  u.change([](config::AppConfig& c) { c.update_channel = config::UpdateChannel::beta; });
  u.publish("1.2.0", "beta", "### Features\n- more");
  EXPECT_EQ(u.run(check_for_updates(*u.t.app)),
            Result<std::string>(R"({"version":"1.2.0","notes":null,"store_managed":false})"));
  EXPECT_EQ(u.settings().pending_update_version, "1.2.0");
  EXPECT_TRUE(u.notifications().empty());

  u.server.on("GET", "/app-releases/beta/latest.json", test::ScriptedReply{.status = 503});
  const auto stamped = u.settings().last_update_check_ms;
  auto failed = u.run(check_for_updates(*u.t.app));
  // The error is the updater's error in debug form, carrying the HTTP status and reason.
  EXPECT_EQ(failed.error(), R"(Network("Could not fetch a valid release JSON from the remote: 503 Service Unavailable"))");
  EXPECT_EQ(u.settings().last_update_check_ms, stamped);
}

// A background check notifies a version only when it first becomes pending. A repeat, a version
// first recorded by the command, or show_updates off therefore adds no notification, and a
// notifier failure becomes the check's error.
TEST_F(UpdateChecks, BackgroundChecksAnnounceAVersionOnce) {
  u.publish("1.1.0");
  ASSERT_TRUE(u.run(run_background_check(*u.t.app)).has_value());
  ASSERT_TRUE(u.run(run_background_check(*u.t.app)).has_value());
  EXPECT_EQ(u.notifications(),
            std::vector<std::string>{"Update 1.1.0 available. Open Settings \u2192 About to download and install."});

  // Recorded first by the command: not announced by the next background check.
  u.publish("1.2.0");
  ASSERT_TRUE(u.run(check_for_updates(*u.t.app)).has_value());
  ASSERT_TRUE(u.run(run_background_check(*u.t.app)).has_value());
  EXPECT_EQ(u.notifications().size(), 1u);

  // show_updates off: recorded, not announced.
  u.change([](config::AppConfig& c) { c.notifications.show_updates = false; });
  u.publish("1.3.0");
  ASSERT_TRUE(u.run(run_background_check(*u.t.app)).has_value());
  EXPECT_EQ(u.settings().pending_update_version, "1.3.0");
  EXPECT_EQ(u.notifications().size(), 1u);

  // A failed announcement fails the check.
  u.change([](config::AppConfig& c) { c.notifications.show_updates = true; });
  u.publish("1.4.0");
  u.notifier->fail_with("no notification service");
  EXPECT_EQ(u.run(run_background_check(*u.t.app)), Status(fail("no notification service")));
}

// With no manifest published the fetch gets 404; each failure is logged as a warning and notified
// only when show_errors is on.
TEST_F(UpdateChecks, AFailedBackgroundCheckWarnsAndShowsTheErrorOnlyWhenAsked) {
  for (const bool show_errors : {true, false}) {
    u.change([&](config::AppConfig& c) { c.notifications.show_errors = show_errors; });
    const std::size_t before = u.notifications().size();
    EXPECT_FALSE(u.run(run_background_check(*u.t.app)).has_value());
    EXPECT_EQ(u.notifications().size(), before + (show_errors ? 1 : 0));
  }
  EXPECT_EQ(u.notifications(), std::vector<std::string>{"Could not check for updates."});
  EXPECT_TRUE(u.logs.has("WARN Update check failed: Network(\"Could not fetch a valid release JSON from the remote: "
                         "404 Not Found\")",
                         &dikto::testing::LogCapture::Line::level_and_message));
}

// With the store package identity, a check reports store_managed with an empty version, sending no
// request and leaving the stamp alone. Installing is refused with a message, the background check
// succeeds silently, and the tray check shows the refusal as a notification.
TEST_F(UpdateChecks, AStoreInstallationNeverChecks) {
  u.on_store();
  const auto before = u.settings();
  EXPECT_EQ(u.run(check_for_updates(*u.t.app)),
            Result<std::string>(R"({"version":"","notes":null,"store_managed":true})"));
  EXPECT_EQ(u.run(download_and_install_update(*u.t.app)), Status(fail("The Microsoft Store keeps Dikto up to date.")));
  EXPECT_TRUE(u.run(run_background_check(*u.t.app)).has_value());
  u.run(app::tray::check_updates_from_tray(*u.t.app));
  EXPECT_EQ(u.notifications(), std::vector<std::string>{"The Microsoft Store keeps Dikto up to date."});
  EXPECT_EQ(u.server.request_count(), 0u);
  EXPECT_EQ(u.settings().last_update_check_ms, before.last_update_check_ms);
}

// The tray check logs a warning for every failure but notifies one only when show_errors is on. It
// reports up to date for an older manifest, and records and announces a newer one.
TEST_F(UpdateChecks, TheTraysCheck) {
  u.run(app::tray::check_updates_from_tray(*u.t.app));  // 404: a failure
  u.change([](config::AppConfig& c) { c.notifications.show_errors = false; });
  u.run(app::tray::check_updates_from_tray(*u.t.app));
  EXPECT_EQ(u.notifications(), std::vector<std::string>{"Could not check for updates."});
  EXPECT_EQ(u.logs.at(log::Level::Warn).size(), 2u);

  u.publish("0.9.0");
  u.run(app::tray::check_updates_from_tray(*u.t.app));
  u.publish("1.1.0");
  u.run(app::tray::check_updates_from_tray(*u.t.app));
  EXPECT_EQ(u.notifications(), (std::vector<std::string>{
                                   "Could not check for updates.", "Dikto is up to date.",
                                   "Update 1.1.0 available. Open Settings \u2192 About to download and install."}));
  EXPECT_EQ(u.settings().pending_update_version, "1.1.0");
}

// clear_stale_pending_update drops a pending version the running version has reached or that does
// not parse, and rewrites a padded newer one trimmed. It saves, with one settings_updated event,
// only when the stored value changes.
TEST_F(UpdateChecks, StartUpForgetsAPendingVersionThatWasReached) {
  struct Case {
    std::optional<std::string> stored, kept;
    bool saved;
  };
  const std::vector<Case> cases = {{"1.0.0", std::nullopt, true},  {"0.9.0", std::nullopt, true},
                                   {"junk", std::nullopt, true},   {" 1.2.0 ", "1.2.0", true},
                                   {"1.2.0", "1.2.0", false},      {std::nullopt, std::nullopt, false}};
  for (const Case& c : cases) {
    u.change([&](config::AppConfig& s) { s.pending_update_version = c.stored; });
    const std::size_t events = u.settings_events();
    clear_stale_pending_update(*u.t.app, "1.0.0");
    EXPECT_EQ(u.settings().pending_update_version, c.kept) << c.stored.value_or("(none)");
    EXPECT_EQ(u.settings_events(), events + (c.saved ? 1 : 0)) << c.stored.value_or("(none)");
  }
}

// Virtual time that notes each pause and, after `limit` pauses, parks the
// task; the time of day moves with it.
class ParkingWaits final : public async::Waits, public time::Clock {
 public:
  // limit is how many pauses advance virtual time; the pause after them parks.
  explicit ParkingWaits(std::size_t limit) : limit_(limit) {}
  std::uint64_t now_ms() override { return virtual_.now_ms(); }
  void sleep_ms(std::uint64_t ms) override { virtual_.sleep_ms(ms); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline,
                  const std::function<bool()>& done) override {
    virtual_.wait_until(lock, cv, deadline, done);
  }
  // Records every pause and wakes parked(). Pauses beyond the limit sleep a real day instead of
  // advancing virtual time, which holds the scheduler still while the test inspects it.
  boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override {
    bool park = false;
    {
      // Scoped to the bookkeeping so the mutex is not held across the suspension below, where
      // parked() needs it.
      std::lock_guard lock(mu_);
      pauses_.push_back(ms);
      park = pauses_.size() > limit_;
      cv_.notify_all();
    }
    if (park) {
      co_await async::real_waits().pause_ms(24 * 3600 * 1000);
      co_return;
    }
    co_await virtual_.pause_ms(ms);
  }
  // Wall time is a fixed base plus the virtual clock, so settings stamps line up with offsets from
  // 1'800'000'000'000.
  time::Instant now() const override {
    return time::Instant::from_unix_millis(1'800'000'000'000 + static_cast<std::int64_t>(virtual_now()));
  }
  std::int32_t utc_offset_seconds(time::Instant) const override { return 0; }
  std::string time_zone_name() const override { return "UTC"; }

  // Waits up to 30 seconds for the task to park and returns every pause so far; on timeout it
  // returns what was recorded, so the comparison fails instead of hanging.
  std::vector<std::uint64_t> parked() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return pauses_.size() > limit_; });
    return pauses_;
  }

 private:
  std::uint64_t virtual_now() const { return virtual_.now_ms(); }
  std::size_t limit_;
  // mutable so the const clock methods can read it.
  mutable async::VirtualTime virtual_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::uint64_t> pauses_;
};

TEST_F(UpdateChecks, TheScheduleChecksAtStartThenEveryIntervalAndRetriesHourly) {
  // The clock starts at 1'800'000'000'000 ms, so this puts the last check one minute before start.
  u.change([](config::AppConfig& c) { c.last_update_check_ms = 1'800'000'000'000 - 60'000; });
  // 10 s, a forced check although the last was a minute ago, which fails
  // (404); one hour, a forced check that succeeds; then the stable interval
  // counted from each successful check.
  u.server.on_sequence("GET", "/app-releases/stable/latest.json",
                       {test::ScriptedReply{.status = 404}, test::ScriptedReply{.body = R"({"version":"1.0.0"})"}});
  auto waits = std::make_shared<ParkingWaits>(3);
  // One object supplies both the pauses and the clock, so the time seen by the delay computation
  // and by the stamps advances only through pauses.
  start_update_scheduler(*u.t.app, {.waits = waits, .clock = waits.get()});
  // Three checks run before the fourth pause parks. The last successful one ran at virtual
  // 3'610'000 + 172'800'000 ms, the 10 s start, the hour's retry and one 48-hour interval, which
  // is the value stamped.
  EXPECT_EQ(waits->parked(), (std::vector<std::uint64_t>{10'000, 3'600'000, 172'800'000, 172'800'000}));
  EXPECT_EQ(u.server.request_count(), 3u);
  EXPECT_EQ(u.settings().last_update_check_ms, 1'800'000'000'000u + 3'610'000 + 172'800'000);
  EXPECT_TRUE(u.logs.has("WARN Scheduled update check failed: Network(\"Could not fetch a valid release JSON from "
                         "the remote: 404 Not Found\")",
                         &dikto::testing::LogCapture::Line::level_and_message));
}

// Signs a 1000-byte payload with a real minisign key, publishes a 1.1.0 manifest carrying that
// signature, and gives the updater the matching public key; without minisign each test is skipped.
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!signer.made()) GTEST_SKIP() << "minisign is not installed";
    u.publish("1.1.0", "stable", "Faster start.", *signer.sign_base64(payload));
  }
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& e : u.t.pages->events_named("update-download-progress")) out.push_back(e.payload);
    return out;
  }

  dikto::testing::MinisignSigner signer;
  std::string payload = std::string(1000, 'x');
  // Declared after signer and payload, so the public key exists when the app is built.
  UpdateApp u{signer.public_key_base64()};
};

// Progress is emitted once per received chunk as [received, total, percent] with the percent to
// one decimal; after installation the app requests exit with code 0.
TEST_F(UpdateInstall, ProgressPerChunkThenInstallAndRestart) {
  u.server.on("GET", "/files/dikto",
              test::ScriptedReply{.chunks = {payload.substr(0, 300), payload.substr(300, 300), payload.substr(600)},
                                  .chunk_delay = std::chrono::milliseconds(100),
                                  .content_length = 1000});
  ASSERT_EQ(u.run(download_and_install_update(*u.t.app)), Status(ok()));
  EXPECT_EQ(progress(), (std::vector<std::string>{"[300,1000,30.0]", "[600,1000,60.0]", "[1000,1000,100.0]"}));
  EXPECT_EQ(u.installer->installed(), std::vector<std::string>{payload});
  EXPECT_EQ(u.t.app->exit_requested(), 0);
}

// Without a Content-Length the total and the percent are null in each event.
TEST_F(UpdateInstall, WithoutContentLengthTheTotalIsNull) {
  u.server.on("GET", "/files/dikto", test::ScriptedReply{.chunks = {payload.substr(0, 500), payload.substr(500)},
                                                         .chunk_delay = std::chrono::milliseconds(100)});
  ASSERT_EQ(u.run(download_and_install_update(*u.t.app)), Status(ok()));
  EXPECT_EQ(progress(), (std::vector<std::string>{"[500,null,null]", "[1000,null,null]"}));
}

// Before the file route is scripted the download gets 404; with 1.0.0 published nothing is newer,
// so no download starts. Neither case emits progress, installs or requests exit.
TEST_F(UpdateInstall, RefusalsNameTheirCause) {
  EXPECT_EQ(u.run(download_and_install_update(*u.t.app)),
            Status(fail(R"(Network("Download request failed with status: 404 Not Found"))")));
  u.publish("1.0.0");
  EXPECT_EQ(u.run(download_and_install_update(*u.t.app)), Status(fail("No update available.")));
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(u.installer->installed().empty());
  EXPECT_EQ(u.t.app->exit_requested(), std::nullopt);
  // A zero total yields a null percent instead of a division by zero.
  EXPECT_EQ(progress_payload(5, 0), "[5,0,null]");
}

}  // namespace
}  // namespace dikto::account::updates
