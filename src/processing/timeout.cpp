/*
 * Works out how long one transcription attempt may run, in whole seconds. transcription_timeout
 * asks todays_average for today's mean latency from the history database. With no database, no row
 * for today or too few samples, it takes a fixed default capped at the maximum. Otherwise it
 * scales the average, truncates it and clamps it to the configured range. Both paths end in
 * raise_timeout_floor_for_audio, which lifts the value to a floor that grows with the recording's
 * length, without ever passing the maximum.
 */
#include "processing/timeout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.hpp"
#include "history/daily_stats.hpp"
#include "history/database.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kTarget = "dikto_voice";
constexpr std::uint64_t kDefaultCloudSeconds = 45;
constexpr std::uint64_t kDefaultLocalSeconds = 75;
// Fewer transcriptions than this today makes the average too thin to use, so the default applies.
constexpr std::int64_t kMinSamples = 3;

// Truncation toward zero; negative and NaN give 0, too large the largest value.
std::uint64_t to_whole_seconds(double seconds) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also lands
  // here.
  if (!(seconds > 0)) return 0;
  // 2^64 is the first value a u64 cannot hold, and converting a double at or above it is
  // undefined, so it saturates instead.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

// Today's average latency in milliseconds, or none (with the reason logged)
// when the default applies.
std::optional<std::int64_t> todays_average(const std::filesystem::path& config_dir, const time::Clock& clock,
                                           std::uint64_t default_seconds) {
  auto conn = history::open_db(config_dir);
  if (!conn) {
    log::debug(kTarget, "Timeout: no DB, using default {}s", default_seconds);
    return std::nullopt;
  }
  auto today = history::get_daily_stats(*conn, time::format_date(clock.now()), clock);
  // The outer layer is empty when the query failed and the inner one when today has no row; both
  // fall back to the default.
  if (!today || !*today) {
    log::debug(kTarget, "Timeout: no stats for today, using default {}s", default_seconds);
    return std::nullopt;
  }
  if ((*today)->transcriptions_count < kMinSamples) {
    log::debug(kTarget, "Timeout: only {} samples today, using default {}s", (*today)->transcriptions_count,
               default_seconds);
    return std::nullopt;
  }
  return (*today)->latency_avg_ms;
}

}  // namespace

std::uint64_t transcription_timeout(const std::filesystem::path& config_dir, const config::STTConfig& settings,
                                    std::optional<std::uint32_t> recording_ms, const time::Clock& clock) {
  const auto& figures = settings.transcription_timeout;
  const bool local = settings.mode == config::STTMode::Local;
  const std::uint64_t min = local ? figures.timeout_min_seconds_local : figures.timeout_min_seconds_cloud;
  const std::uint64_t default_seconds = local ? kDefaultLocalSeconds : kDefaultCloudSeconds;
  const std::uint64_t max = figures.timeout_max_seconds;

  const std::optional<std::int64_t> average = todays_average(config_dir, clock, default_seconds);
  if (!average) return raise_timeout_floor_for_audio(std::min(default_seconds, max), recording_ms, !local, max);

  // Example: buffer 5, average 4000 ms, multiplier 2 gives 5 + 4 × 2 = 13 s, before the truncation
  // and clamp below.
  const double estimate = static_cast<double>(figures.timeout_buffer_seconds) +
                          static_cast<double>(*average) / 1000.0 * figures.timeout_multiplier;
  // A minimum above the maximum loses to the maximum.
  const std::uint64_t clamped = std::min(std::max(to_whole_seconds(estimate), min), max);
  const std::uint64_t result = raise_timeout_floor_for_audio(clamped, recording_ms, !local, max);
  log::info(kTarget, "Transcription timeout: avg {}ms -> {}s (clamped to [{}, {}])", *average, result, min, max);
  return result;
}

std::uint64_t raise_timeout_floor_for_audio(std::uint64_t timeout_seconds, std::optional<std::uint32_t> recording_ms,
                                            bool cloud, std::uint64_t max_seconds) {
  if (!recording_ms || *recording_ms == 0) return std::min(timeout_seconds, max_seconds);
  // Rounds up to whole seconds, so 1500 ms counts as 2 s and 1 ms as 1 s.
  const std::uint64_t seconds = (static_cast<std::uint64_t>(*recording_ms) + 999) / 1000;
  // Cloud floor: 30 s of audio gives min(30, 20) / 2 + 12 = 22. Local floor: 3 s gives 4 × 3 + 25
  // = 37. Either one is capped at the maximum.
  const std::uint64_t floor = std::min(cloud ? std::min<std::uint64_t>(seconds, 20) / 2 + 12 : 4 * seconds + 25,
                                       max_seconds);
  if (timeout_seconds < floor) {
    log::info(kTarget, "Transcription timeout: {}ms audio raises floor from {}s to {}s (cloud={})", *recording_ms,
              timeout_seconds, floor, cloud);
    timeout_seconds = floor;
  }
  return std::min(timeout_seconds, max_seconds);
}

}  // namespace dikto::processing
