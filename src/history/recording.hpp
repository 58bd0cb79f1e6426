#pragma once
// Saved dictation recordings: one file per history entry in the folder
// "recordings" of the configuration folder, named by the entry id, as Ogg Opus
// (`<id>.opus`) or FLAC (`<id>.flac`). A save writes `<id>.part` and renames
// it into place, so a reader finds the old file, no file or the whole new one.
// Nothing here reads the settings: callers pass the format and retentions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace dikto::history::recording {

// Opus files are written only at these rates; any other rate is FLAC.
bool is_opus_rate(std::uint32_t rate);

// 1 to 64 bytes of A-Z, a-z, 0-9, '-' and '_': no dot, no separator.
bool is_valid_entry_id(std::string_view id);

enum class Format { Opus, Flac };

struct Encoded {
  std::string bytes;
  Format format = Format::Opus;
};

// Mono samples with their rate.
struct Decoded {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

// FLAC when `flac` is set or the rate is not an Opus rate, else Ogg Opus; both
// at the capture's own rate. Errors: the encoder's text (Opus), or "flac
// config: ", "flac encode: ", "flac write: " and the encoder's description.
Result<Encoded> encode_recording(std::span<const float> samples, std::uint32_t sample_rate, bool flac);

// Ogg Opus: 20 ms packets of a 32 kbit/s VoIP encoder, pre-skip 312, the
// final granule 312 + (48000 / rate) x N, so a reader returns exactly N samples.
Result<std::string> encode_ogg_opus(std::span<const float> samples, std::uint32_t sample_rate);
// FLAC: 16-bit mono in fixed blocks of 4096 samples.
Result<std::string> encode_flac(std::span<const float> samples, std::uint32_t sample_rate);

// The samples of a file (the first channel of an Opus stream, every channel
// interleaved for FLAC) and their rate. Errors: the decoder's.
Result<Decoded> decode_recording_file(std::string_view bytes, bool is_flac);
// Ogg Opus at the header's input rate when that is an Opus rate (else 48 kHz),
// pre-skip dropped and the end trimmed to the last granule position.
Result<Decoded> decode_ogg_opus(std::string_view bytes);
// FLAC samples scaled to -1..1 by their bit depth.
Result<Decoded> decode_flac(std::string_view bytes);

// dir/recordings, not created.
std::filesystem::path recordings_path(const std::filesystem::path& dir);
// dir/recordings, created with its parents when missing.
Result<std::filesystem::path> recordings_dir(const std::filesystem::path& dir);

// Encodes and writes the recording of an entry; the path of the final file.
// Errors: "invalid entry id", the encoder's, the folder's, "write <part path>"
// or the rename's cause. The other format's file goes only once the new one
// is in place, so a failure keeps the previous recording.
Result<std::filesystem::path> save_recording(const std::filesystem::path& dir, std::string_view entry_id,
                                             std::span<const float> samples, std::uint32_t sample_rate, bool flac);

struct FoundRecording {
  std::filesystem::path path;
  bool is_flac = false;
};
// `<id>.opus` when it is a file, else `<id>.flac`, else nothing.
std::optional<FoundRecording> find_recording_file(const std::filesystem::path& folder, std::string_view entry_id);

// Whether the entry has a recording file; false for an invalid id or when the
// folder cannot be made.
bool has_recording(const std::filesystem::path& dir, std::string_view entry_id);

// The decoded recording of an entry; nothing on any failure.
std::optional<Decoded> load_recording_samples(const std::filesystem::path& dir, std::string_view entry_id);

// The recording as a 16-bit mono WAV at its own rate. Nothing for an invalid
// id or no file; folder, read and decode failures are errors.
Result<std::optional<std::string>> load_recording_wav(const std::filesystem::path& dir, std::string_view entry_id);

// Removes `<id>.opus` and `<id>.flac`, ignoring failures.
void delete_recording_files(const std::filesystem::path& folder, std::string_view entry_id);
// The entry's files; an invalid id succeeds without touching anything.
Status delete_recording(const std::filesystem::path& dir, std::string_view entry_id);
// Removes the folder with everything in it; a missing folder counts as
// removed. Errors: the removal's cause.
Status delete_all_recordings(const std::filesystem::path& dir);

// The age in days beyond which a recording goes: the recording retention (at
// least 1), or the history retention when that is shorter and not 0.
std::uint32_t retention_days(std::uint32_t recording_retention_days, std::uint32_t history_retention_days);

// Removes what the folder should not hold: files of no history entry (all of
// them when there is none), of an entry older than the retention, and `.part`
// files last written more than 600 s ago. Sub-folders and names without a
// stem stay. Returns the number of files removed; folder, query and listing
// errors end the pass.
Result<std::size_t> prune_recordings(db::Connection& conn, const std::filesystem::path& dir,
                                     std::uint32_t recording_retention_days, std::uint32_t history_retention_days,
                                     const time::Clock& clock = time::system_clock());

// What the processing task hands to the save thread.
struct SaveJob {
  std::filesystem::path config_dir;
  std::string entry_id;
  std::shared_ptr<const std::vector<float>> samples;
  std::uint32_t sample_rate = 16000;
  std::uint32_t recording_retention_days = 0;
  std::uint32_t history_retention_days = 0;
  bool flac = false;
};

// Thread body: saves the recording (a failure is logged as "History recording
// not saved: ..."), then prunes the folder, dropping a failure of that.
void history_recording_save_thread(SaveJob job);

// Thread body of the start-up prune; a failure is logged as "History
// recording prune on startup failed: ...".
void history_recording_prune_thread(std::filesystem::path config_dir, std::uint32_t recording_retention_days,
                                    std::uint32_t history_retention_days);

}  // namespace dikto::history::recording
