/*
 * Saves, finds, loads, deletes and prunes the recording file kept for each history entry in the
 * "recordings" sub-folder. A save checks the id, encodes the samples as Ogg Opus or FLAC, writes
 * `<id>.part` and renames it into place, and only then removes the other format's file. Loads find
 * the file by id and decode it, either to samples or to a 16-bit mono WAV. Pruning compares each
 * file's stem with the history entries' created_at text and removes files that are orphaned, too
 * old, or leftover `.part` files. The two thread bodies chain these: a save followed by a prune,
 * or a prune alone.
 */
#include "history/recording.hpp"

#include <chrono>
#include <map>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "history/database.hpp"
#include "history/entry_store.hpp"
#include "stt/wav.hpp"

namespace dikto::history::recording {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordingLogTarget = "dikto_voice";
// A `.part` file younger than this may still be being written.
constexpr std::int64_t kPartMaxAgeSeconds = 600;
// The earliest instant the column form can write (0000-01-01T00:00:00Z).
constexpr std::int64_t kEarliestColumnSeconds = -62167219200;

// Joins the id and the extension text, so ("ab", ".opus") gives "ab.opus" in the folder; it checks
// nothing itself.
fs::path file_of(const fs::path& folder, std::string_view id, std::string_view extension) {
  return folder / (std::string(id) + std::string(extension));
}

// The error_code overload turns a failed status query into false instead of an exception.
bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The cause is stored only when a target is given; load_recording_samples passes nullptr because
// it drops the cause.
std::optional<std::string> read_whole(const fs::path& p, std::string* error) {
  auto bytes = files::read_file(p);
  if (!bytes) {
    if (error) *error = bytes.error();
    return std::nullopt;
  }
  return std::move(*bytes);
}

// Division truncates toward zero, so a negative remainder is folded back: -1.5 s as -1500000000 ns
// gives -1 s and -500000000 ns, which becomes -2 s and 500000000 ns.
time::Instant instant_of(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return {seconds, static_cast<std::int32_t>(nanos)};
}

// History entry ids with their created_at column text.
Result<std::map<std::string, std::string, std::less<>>> history_dates(db::Connection& conn) {
  // Only history entries are read, so files of other entry types count as orphans; std::less<>
  // lets prune look up a string_view stem without building a string.
  auto st = conn.prepare("SELECT id, created_at FROM entries WHERE entry_type = 'history'");
  if (!st) return std::unexpected(std::move(st.error()));
  std::map<std::string, std::string, std::less<>> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    // On a repeated id, emplace keeps the first row.
    out.emplace(std::string(st->column_text(0)), std::string(st->column_text(1)));
  }
  return out;
}

// More than 600 s since the last write; a write in the future is fresh.
bool part_is_stale(time::Instant now, time::Instant written) {
  // Compares whole seconds first and nanos only on a tie: now 1000.2 s against written 400.1 s
  // gives 600 and 0.2 > 0.1, so stale; written at 400.5 s is still fresh, and a future time gives
  // a negative difference.
  const std::int64_t whole = now.seconds - written.seconds;
  return whole > kPartMaxAgeSeconds || (whole == kPartMaxAgeSeconds && now.nanos > written.nanos);
}

bool remove_file(const fs::path& p) {
  std::error_code ec;
  // fs::remove reports false when nothing was there, so callers count only files that were
  // actually removed.
  return fs::remove(p, ec) && !ec;
}

}  // namespace

bool is_opus_rate(std::uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

bool is_valid_entry_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) return false;
  }
  return true;
}

Result<Encoded> encode_recording(std::span<const float> samples, std::uint32_t sample_rate, bool flac) {
  // A 44100 Hz capture is not an Opus rate, so it goes to FLAC even when `flac` is false.
  if (flac || !is_opus_rate(sample_rate)) {
    auto bytes = encode_flac(samples, sample_rate);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return Encoded{std::move(*bytes), Format::Flac};
  }
  auto bytes = encode_ogg_opus(samples, sample_rate);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Encoded{std::move(*bytes), Format::Opus};
}

Result<Decoded> decode_recording_file(std::string_view bytes, bool is_flac) {
  return is_flac ? decode_flac(bytes) : decode_ogg_opus(bytes);
}

fs::path recordings_path(const fs::path& dir) { return dir / "recordings"; }

Result<fs::path> recordings_dir(const fs::path& dir) {
  fs::path folder = recordings_path(dir);
  if (auto made = files::create_dirs(folder); !made) {
    return fail("Failed to create directory " + folder.string() + ": ", made.error());
  }
  return folder;
}

Result<fs::path> save_recording(const fs::path& dir, std::string_view entry_id, std::span<const float> samples,
                                std::uint32_t sample_rate, bool flac) {
  // The id is checked before any encoding or folder work, so a bad id writes nothing.
  if (!is_valid_entry_id(entry_id)) return fail("invalid entry id");
  auto encoded = encode_recording(samples, sample_rate, flac);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  auto folder = recordings_dir(dir);
  if (!folder) return std::unexpected(std::move(folder.error()));

  // The extension follows the encoder's actual format, not the flag, because the rate alone can
  // force FLAC.
  const bool is_flac = encoded->format == Format::Flac;
  const fs::path final_path = file_of(*folder, entry_id, is_flac ? ".flac" : ".opus");
  const fs::path other_path = file_of(*folder, entry_id, is_flac ? ".opus" : ".flac");
  const fs::path part = file_of(*folder, entry_id, ".part");
  // Only the outer message is shown: the cause stays in the debug log.
  if (auto written = files::write_synced(part, encoded->bytes); !written) {
    log::debug(kRecordingLogTarget, "write {}: {}", part.string(), written.error());
    return fail("write " + part.string());
  }
  // If the rename fails, the `.part` file stays behind; prune_recordings removes it once it is
  // more than 600 s old.
  if (auto moved = files::replace_file(part, final_path); !moved) return std::unexpected(std::move(moved.error()));
  // The new recording is in place; a file of the other format is now stale.
  (void)remove_file(other_path);
  return final_path;
}

std::optional<FoundRecording> find_recording_file(const fs::path& folder, std::string_view entry_id) {
  // Opus is looked up first, so if both files exist, the `.opus` one is returned.
  if (fs::path opus = file_of(folder, entry_id, ".opus"); is_plain_file(opus)) return FoundRecording{opus, false};
  if (fs::path flac = file_of(folder, entry_id, ".flac"); is_plain_file(flac)) return FoundRecording{flac, true};
  return std::nullopt;
}

bool has_recording(const fs::path& dir, std::string_view entry_id) {
  if (!is_valid_entry_id(entry_id)) return false;
  // recordings_dir creates the folder, so even this query can make it.
  auto folder = recordings_dir(dir);
  return folder && find_recording_file(*folder, entry_id).has_value();
}

std::optional<Decoded> load_recording_samples(const fs::path& dir, std::string_view entry_id) {
  if (!is_valid_entry_id(entry_id)) return std::nullopt;
  auto folder = recordings_dir(dir);
  if (!folder) return std::nullopt;
  auto found = find_recording_file(*folder, entry_id);
  if (!found) return std::nullopt;
  auto bytes = read_whole(found->path, nullptr);
  if (!bytes) return std::nullopt;
  auto decoded = decode_recording_file(*bytes, found->is_flac);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

Result<std::optional<std::string>> load_recording_wav(const fs::path& dir, std::string_view entry_id) {
  // An invalid id is treated like a missing file, giving an empty optional rather than an error.
  if (!is_valid_entry_id(entry_id)) return std::optional<std::string>();
  auto folder = recordings_dir(dir);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto found = find_recording_file(*folder, entry_id);
  if (!found) return std::optional<std::string>();
  std::string error;
  auto bytes = read_whole(found->path, &error);
  if (!bytes) return fail(std::move(error));
  auto decoded = decode_recording_file(*bytes, found->is_flac);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const std::vector<std::int16_t> pcm = stt::groq::samples_to_pcm16(decoded->samples);
  return std::optional<std::string>(stt::groq::encode_wav(pcm, decoded->sample_rate, 1));
}

void delete_recording_files(const fs::path& folder, std::string_view entry_id) {
  (void)remove_file(file_of(folder, entry_id, ".opus"));
  (void)remove_file(file_of(folder, entry_id, ".flac"));
}

Status delete_recording(const fs::path& dir, std::string_view entry_id) {
  if (!is_valid_entry_id(entry_id)) return ok();
  auto folder = recordings_dir(dir);
  if (!folder) return std::unexpected(std::move(folder.error()));
  delete_recording_files(*folder, entry_id);
  return ok();
}

Status delete_all_recordings(const fs::path& dir) {
  const fs::path folder = recordings_path(dir);
  std::error_code ec;
  // The error_code is checked separately so that a failed query is not mistaken for a missing
  // folder.
  if (!fs::exists(folder, ec)) {
    if (ec) return fail(ec.message());
    return ok();
  }
  fs::remove_all(folder, ec);
  if (ec) return fail(ec.message());
  return ok();
}

std::uint32_t retention_days(std::uint32_t recording_retention_days, std::uint32_t history_retention_days) {
  // Examples: recording 0 gives 1; recording 30 with history 7 gives 7; with history 90 or 0 it
  // stays 30.
  std::uint32_t days = std::max<std::uint32_t>(1, recording_retention_days);
  if (history_retention_days != 0 && history_retention_days < days) days = history_retention_days;
  return days;
}

Result<std::size_t> prune_recordings(db::Connection& conn, const fs::path& dir, std::uint32_t recording_retention_days,
                                     std::uint32_t history_retention_days, const time::Clock& clock) {
  auto folder = recordings_dir(dir);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const time::Instant now = clock.now();
  time::Instant cutoff = now;
  // Each day counts as exactly 86400 s; the nanos are kept from now.
  cutoff.seconds -= static_cast<std::int64_t>(retention_days(recording_retention_days, history_retention_days)) * 86400;
  // A cutoff before the earliest writable date: no entry is that old, and
  // nothing sorts before the empty text.
  const std::string cutoff_text = cutoff.seconds < kEarliestColumnSeconds ? std::string() : column_time(cutoff);

  auto dates = history_dates(conn);
  if (!dates) return std::unexpected(std::move(dates.error()));

  std::size_t removed = 0;
  std::error_code ec;
  // The non-throwing iterator and increment overloads let every listing error end the pass as a
  // failure.
  fs::directory_iterator it(*folder, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::directory_entry& item = *it;
    std::error_code type_ec;
    // symlink_status does not follow links, so only real directories are skipped; a link, even one
    // to a folder, is judged like a file.
    if (item.symlink_status(type_ec).type() == fs::file_type::directory) continue;
    const std::string name = item.path().filename().string();
    // The stem ends at the last dot: "a.b.opus" gives stem "a.b", a name without a dot is all
    // stem, and ".opus" has an empty stem and is skipped.
    const std::size_t dot = name.rfind('.');
    const std::string_view stem = std::string_view(name).substr(0, dot);
    const std::string_view extension =
        dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
    if (stem.empty() || !text::validate_utf8(stem)) continue;

    bool stale = false;
    if (dot != std::string::npos && extension == "part") {
      std::error_code time_ec;
      const auto written = item.last_write_time(time_ec);
      // A `.part` file whose write time cannot be read counts as stale.
      stale = time_ec || part_is_stale(now, instant_of(written));
    } else {
      const auto entry = dates->find(stem);
      // Any extension other than part is matched by stem and compared as text with cutoff_text;
      // with an empty cutoff_text nothing sorts lower, so only files with no matching entry go.
      stale = entry == dates->end() || entry->second < cutoff_text;
    }
    // A failed removal is neither counted nor reported, and the listing goes on.
    if (stale && remove_file(item.path())) ++removed;
  }
  if (ec) return fail(ec.message());
  return removed;
}

void history_recording_save_thread(SaveJob job) {
  const std::vector<float> none;
  // A job without samples encodes an empty span.
  const std::vector<float>& samples = job.samples ? *job.samples : none;
  if (auto saved = save_recording(job.config_dir, job.entry_id, samples, job.sample_rate, job.flac); !saved) {
    log::warn(kRecordingLogTarget, "History recording not saved: {}", saved.error());
  }
  if (auto conn = open_db(job.config_dir)) {
    (void)prune_recordings(*conn, job.config_dir, job.recording_retention_days, job.history_retention_days);
  }
  // Releases this thread's share of the samples before the rest of the job is destroyed.
  job.samples.reset();
}

void history_recording_prune_thread(fs::path config_dir, std::uint32_t recording_retention_days,
                                    std::uint32_t history_retention_days) {
  auto conn = open_db(config_dir);
  // A failed open is folded into the same Result, so one warning covers both the open and the
  // prune failing.
  Result<std::size_t> pruned = conn ? prune_recordings(*conn, config_dir, recording_retention_days,
                                                       history_retention_days)
                                    : Result<std::size_t>(std::unexpected(conn.error()));
  if (!pruned) log::warn(kRecordingLogTarget, "History recording prune on startup failed: {}", pruned.error());
}

}  // namespace dikto::history::recording
