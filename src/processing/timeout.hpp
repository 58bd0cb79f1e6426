#pragma once
// How long one transcription attempt may take: today's average latency
// scaled, or a fixed default without enough statistics, and a floor that
// grows with the length of the recording.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "config/settings_records.hpp"
#include "core/time.hpp"

namespace dikto::processing {

// The time-out of one attempt in whole seconds, from the daily statistics of
// the current UTC day in data.db of `config_dir`. Never fails: a database that
// cannot be read, a missing row or fewer than 3 transcriptions today give the
// default (45 s cloud, 75 s local). Opens and closes its own connection.
std::uint64_t transcription_timeout(const std::filesystem::path& config_dir, const config::STTConfig& settings,
                                    std::optional<std::uint32_t> recording_ms,
                                    const time::Clock& clock = time::system_clock());

// At least the floor of a recording of `recording_ms` (rounded up to whole
// seconds s): min(s, 20) / 2 + 12 for cloud engines, 4 × s + 25 for the local
// one; never above `max_seconds`.
std::uint64_t raise_timeout_floor_for_audio(std::uint64_t timeout_seconds, std::optional<std::uint32_t> recording_ms,
                                            bool cloud, std::uint64_t max_seconds);

}  // namespace dikto::processing
