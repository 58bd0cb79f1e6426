// The recordings folder: saving, finding, reading back, deleting and pruning.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "core/files.hpp"
#include "history/history_store.hpp"
#include "history/recording.hpp"
#include "support/log_capture.hpp"
#include "test_db.hpp"

namespace dikto::history::recording {
namespace {

namespace fs = std::filesystem;
using history::testing::exec;
using history::testing::open_ok;
using history::testing::TempConfigDir;

// Returns n samples of a 330 Hz sine at amplitude 0.3 for the given rate, so wave(16000) is one
// second at 16 kHz; the sample count is what the round trips check.
std::vector<float> wave(std::size_t n, std::uint32_t rate = 16000) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330.0 * i / rate));
  return s;
}

// Reads the whole file as bytes, so a failed save can be shown to leave the earlier file byte for
// byte as it was.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, so a file can be placed in the recordings folder before any
// save has made it; the default content keeps the file non-empty.
void touch(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A history entry created at this column text.
void add_history(db::Connection& c, const std::string& id, const std::string& created_at,
                 const std::string& type = "history") {
  // The arguments are pasted into the SQL text as they are, so none may hold a single quote;
  // created_at is also used as updated_at.
  exec(c, "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, content) VALUES ('" + id +
              "', '" + type + "', '" + created_at + "', '" + created_at + "', 'synced', 'text')");
}

// Every test gets its own temporary configuration folder; recordings are expected in its
// recordings subfolder, as the paths checked below show.
class Recordings : public ::testing::Test {
 protected:
  TempConfigDir dir;
  fs::path folder() const { return dir.path() / "recordings"; }
};

TEST_F(Recordings, SaveWritesTheFormatTheRateAllowsAndReadsBack) {
  // At 16 kHz with the last argument false, the save writes Opus and returns the path of the new
  // file.
  auto opus = save_recording(dir.path(), "a-1", wave(16000), 16000, false);
  ASSERT_TRUE(opus.has_value()) << opus.error();
  EXPECT_EQ(*opus, folder() / "a-1.opus");
  auto samples = load_recording_samples(dir.path(), "a-1");
  ASSERT_TRUE(samples.has_value());
  // The decoded Opus file gives back exactly the 16000 samples and the rate that were saved.
  EXPECT_EQ(samples->samples.size(), 16000u);
  EXPECT_EQ(samples->sample_rate, 16000u);

  // 44.1 kHz is no Opus rate: FLAC whatever the setting.
  auto flac = save_recording(dir.path(), "b_2", wave(4410, 44100), 44100, false);
  // At 44100 Hz the save falls back to FLAC, and the rate survives the round trip.
  ASSERT_TRUE(flac.has_value()) << flac.error();
  EXPECT_EQ(*flac, folder() / "b_2.flac");
  EXPECT_EQ(load_recording_samples(dir.path(), "b_2")->sample_rate, 44100u);

  // A save in the other format leaves only the new file, and no .part.
  ASSERT_TRUE(save_recording(dir.path(), "a-1", wave(800), 16000, true).has_value());
  // Passing true at 16 kHz writes FLAC; the Opus file of the same id is removed and the temporary
  // .part file has been renamed away.
  EXPECT_FALSE(fs::exists(folder() / "a-1.opus"));
  EXPECT_TRUE(fs::exists(folder() / "a-1.flac"));
  EXPECT_FALSE(fs::exists(folder() / "a-1.part"));
  EXPECT_TRUE(has_recording(dir.path(), "a-1"));
  EXPECT_FALSE(has_recording(dir.path(), "zzz"));
}

TEST_F(Recordings, OpusWinsWhenBothFilesExist) {
  // Saves FLAC with 1600 samples, keeps a copy, saves Opus with 3200 samples, which removes the
  // FLAC, and then puts the FLAC copy back, so both files exist and their lengths tell which one
  // was read.
  ASSERT_TRUE(save_recording(dir.path(), "both", wave(1600), 16000, true).has_value());
  fs::copy_file(folder() / "both.flac", folder() / "keep.flac");
  ASSERT_TRUE(save_recording(dir.path(), "both", wave(3200), 16000, false).has_value());
  fs::copy_file(folder() / "keep.flac", folder() / "both.flac");

  auto found = find_recording_file(folder(), "both");
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->is_flac);
  // 3200 samples means the Opus file was decoded.
  EXPECT_EQ(load_recording_samples(dir.path(), "both")->samples.size(), 3200u);
  auto wav = load_recording_wav(dir.path(), "both");
  // The outer result carries a read or decode error and the inner optional is empty when no
  // recording exists, so both must be set here.
  ASSERT_TRUE(wav.has_value() && wav->has_value());
  // A 44-byte WAV header plus 2 bytes per sample: 44 + 2 × 3200 = 6444 bytes.
  EXPECT_EQ((*wav)->size(), 44u + 2 * 3200u);

  // A folder of the Opus name is not a recording.
  delete_recording_files(folder(), "both");
  // A directory with the Opus name must not be taken for a recording file.
  fs::create_directory(folder() / "both.opus");
  found = find_recording_file(folder(), "both");
  EXPECT_FALSE(found.has_value());
}

TEST_F(Recordings, InvalidIdsTouchNothing) {
  touch(folder() / "x.opus");
  // Rejected ids: empty, 65 characters, a dot, non-ASCII bytes, a path with a parent step, and a
  // space.
  for (const std::string id : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("\xc3\xa9"),
                               std::string("../x"), std::string("a b")}) {
    SCOPED_TRACE(id);
    auto saved = save_recording(dir.path(), id, wave(320), 16000, false);
    ASSERT_FALSE(saved.has_value());
    // Each function checks the id before touching the disk.
    EXPECT_EQ(saved.error(), "invalid entry id");
    EXPECT_FALSE(has_recording(dir.path(), id));
    EXPECT_FALSE(load_recording_samples(dir.path(), id).has_value());
    auto wav = load_recording_wav(dir.path(), id);
    ASSERT_TRUE(wav.has_value());
    // An invalid id reads as no recording rather than as an error.
    EXPECT_FALSE(wav->has_value());
    // Deleting with an invalid id reports success and removes nothing.
    EXPECT_TRUE(delete_recording(dir.path(), id).has_value());
  }
  EXPECT_TRUE(fs::exists(folder() / "x.opus"));
  // Exactly 64 characters, upper case included, is still valid, so 65 is the first length refused.
  EXPECT_TRUE(is_valid_entry_id(std::string(64, 'Z')));
  // The folder still holds only x.opus, so none of the refused calls left a file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(Recordings, FailedWritesAndRenamesKeepThePreviousRecording) {
  auto conn = open_ok();
  add_history(conn, "keep", "2999-01-01T00:00:00+00:00");  // the save thread's prune keeps it
  // The FLAC file whose bytes every later failure must leave unchanged.
  ASSERT_TRUE(save_recording(dir.path(), "keep", wave(1600), 16000, true).has_value());
  const std::string before = slurp(folder() / "keep.flac");

  // The temporary name taken by a folder: the write fails (even for root).
  fs::create_directory(folder() / "keep.part");
  {
    dikto::testing::LogCapture logs;
    // The save thread returns nothing; its failure shows only as the log line checked next.
    history_recording_save_thread(
        {dir.path(), "keep", std::make_shared<const std::vector<float>>(wave(3200)), 16000, 7, 0, false});
    EXPECT_TRUE(logs.contains("History recording not saved: write " + (folder() / "keep.part").string()));
  }
  // The failed write left the earlier FLAC as it was and wrote no Opus file.
  EXPECT_EQ(slurp(folder() / "keep.flac"), before);
  EXPECT_FALSE(fs::exists(folder() / "keep.opus"));
  // Removing the blocking folder lets the next save write its .part file.
  fs::remove(folder() / "keep.part");

  // Makes every rename fail while the hook is in scope, so the write succeeds but the .part file
  // is never renamed onto the recording.
  files::ScopedRenameHook refuse([](const fs::path&, const fs::path&) -> Status { return fail("rename refused"); });
  auto renamed = save_recording(dir.path(), "keep", wave(3200), 16000, false);
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error(), "rename refused");
  EXPECT_EQ(slurp(folder() / "keep.flac"), before);
  EXPECT_TRUE(fs::exists(folder() / "keep.part"));  // left for the prune
}

TEST_F(Recordings, WavForTheFrontEndAndItsErrors) {
  // No recording is success with an empty optional, not an error.
  auto none = load_recording_wav(dir.path(), "missing");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(save_recording(dir.path(), "w", wave(4800, 24000), 24000, false).has_value());
  auto wav = load_recording_wav(dir.path(), "w");
  ASSERT_TRUE(wav.has_value() && wav->has_value());
  const std::string& b = **wav;
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  // 44 + 2 × 4800 = 9644 bytes for 4800 16-bit samples.
  EXPECT_EQ(b.size(), 44u + 2 * 4800u);
  std::uint32_t rate = 0;
  // Byte offset 24 of the standard 44-byte WAV header is the sample rate field; the little-endian
  // value is copied straight into a host integer.
  std::memcpy(&rate, b.data() + 24, 4);
  EXPECT_EQ(rate, 24000u);

  // A recording file that cannot be decoded is an error, unlike a missing one.
  touch(folder() / "broken.opus", "OggS but not really");
  auto broken = load_recording_wav(dir.path(), "broken");
  EXPECT_FALSE(broken.has_value());
  EXPECT_FALSE(load_recording_samples(dir.path(), "broken").has_value());
}

TEST_F(Recordings, DeletingOneEntryOrTheWholeFolder) {
  // Deleting everything when the folder does not exist yet still succeeds.
  EXPECT_TRUE(delete_all_recordings(dir.path()).has_value());  // no folder yet
  touch(folder() / "d.opus");
  touch(folder() / "d.flac");
  touch(folder() / "other.opus");
  // Deleting one id removes both of its formats and leaves other ids alone.
  ASSERT_TRUE(delete_recording(dir.path(), "d").has_value());
  EXPECT_FALSE(fs::exists(folder() / "d.opus"));
  EXPECT_FALSE(fs::exists(folder() / "d.flac"));
  EXPECT_TRUE(fs::exists(folder() / "other.opus"));
  ASSERT_TRUE(delete_all_recordings(dir.path()).has_value());
  // Deleting everything removes the recordings folder itself.
  EXPECT_FALSE(fs::exists(folder()));

  // The configuration folder under a regular file: no recordings folder can be made.
  touch(dir.path() / "plain");
  // With the configuration path a regular file the delete fails with an error, and has_recording
  // simply answers no.
  EXPECT_FALSE(delete_recording(dir.path() / "plain", "d").has_value());
  EXPECT_FALSE(has_recording(dir.path() / "plain", "d"));
}

TEST(RecordingRetention, DaysFromBothSettings) {
  struct Case {
    std::uint32_t recording, history, days;
  };
  // The cases fit this rule: start from the recording days, lower them to the history days when
  // that setting is not 0, then raise the result to at least 1; 30/7 gives 7, 30/0 gives 30 and
  // 0/5 gives 0, raised to 1.
  for (const Case c : {Case{0, 0, 1}, Case{30, 7, 7}, Case{30, 0, 30}, Case{3, 7, 3}, Case{0, 5, 1}}) {
    EXPECT_EQ(retention_days(c.recording, c.history), c.days) << c.recording << "/" << c.history;
  }
}

TEST_F(Recordings, PruneRemovesStaleOrphanedAndExpiredFiles) {
  const time::Instant now = *time::parse_rfc3339("2026-03-10T12:00:00Z");
  time::FixedClock clock(now);
  auto conn = open_ok();
  // Creates the file and sets its modification time that many seconds before now; a negative age
  // puts it in the future.
  auto at_age = [&](const fs::path& p, std::int64_t seconds_ago) {
    touch(p);
    const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(now.seconds - seconds_ago));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
  };

  // With no history entry at all, only young .part files stay.
  at_age(folder() / "young.part", 599);
  // A .part file goes once it is more than 600 seconds old: 599 stays, 601 goes, and one dated in
  // the future stays as well.
  at_age(folder() / "old.part", 601);
  at_age(folder() / "future.part", -100);
  touch(folder() / "orphan.opus");
  // With an empty entries table the Opus file has no entry and goes too, so two files are removed:
  // old.part and orphan.opus.
  auto pruned = prune_recordings(conn, dir.path(), 7, 0, clock);
  ASSERT_TRUE(pruned.has_value()) << pruned.error();
  EXPECT_EQ(*pruned, 2u);
  EXPECT_TRUE(fs::exists(folder() / "young.part"));
  EXPECT_TRUE(fs::exists(folder() / "future.part"));
  EXPECT_FALSE(fs::exists(folder() / "old.part"));
  EXPECT_FALSE(fs::exists(folder() / "orphan.opus"));

  add_history(conn, "fresh", "2026-03-09T12:00:00+00:00");
  add_history(conn, "edge", "2026-03-03T12:00:00+00:00");  // exactly 7 days: not before the cutoff
  add_history(conn, "stale", "2026-03-03T11:59:59+00:00");
  add_history(conn, "note-1", "2026-03-09T12:00:00+00:00", "note");
  for (const char* name : {"fresh.opus", "fresh.flac", "fresh", "edge.opus", "stale.flac", "note-1.opus",
                           "unknown.opus", ".hidden"}) {
    touch(folder() / name);
  }
  fs::create_directory(folder() / "sub.opus");
  // Retention is 7 days here, so the cutoff is 2026-03-03T12:00:00: stale falls one second before
  // it, note-1 is not a history entry and unknown has no entry, giving 3 removals, while names
  // without a recording extension and the directory are left.
  pruned = prune_recordings(conn, dir.path(), 30, 7, clock);
  ASSERT_TRUE(pruned.has_value()) << pruned.error();
  EXPECT_EQ(*pruned, 3u);
  for (const char* kept : {"fresh.opus", "fresh.flac", "fresh", "edge.opus", ".hidden", "sub.opus", "young.part"}) {
    EXPECT_TRUE(fs::exists(folder() / kept)) << kept;
  }
  for (const char* gone : {"stale.flac", "note-1.opus", "unknown.opus"}) EXPECT_FALSE(fs::exists(folder() / gone)) << gone;

  // A retention beyond the calendar keeps every file of an entry.
  EXPECT_EQ(prune_recordings(conn, dir.path(), 4294967295u, 0, clock).value(), 0u);

  // Without the entries table the prune cannot look entries up and returns an error.
  exec(conn, "DROP TABLE entries");
  EXPECT_FALSE(prune_recordings(conn, dir.path(), 7, 0, clock).has_value());
}

TEST_F(Recordings, TheSaveThreadPrunesAfterSaving) {
  auto conn = open_ok();
  // A creation date far in the future keeps this entry inside any retention window.
  add_history(conn, "kept", "2999-01-01T00:00:00+00:00");
  touch(folder() / "orphan.flac");
  history_recording_save_thread(
      {dir.path(), "kept", std::make_shared<const std::vector<float>>(wave(640)), 16000, 30, 0, false});
  // The save succeeded and the prune that follows removed the FLAC file that has no entry.
  EXPECT_TRUE(fs::exists(folder() / "kept.opus"));
  EXPECT_FALSE(fs::exists(folder() / "orphan.flac"));

  // The start-up prune names its failure.
  touch(dir.path() / "plain");
  dikto::testing::LogCapture logs;
  // The start-up prune on an unusable configuration path logs exactly one line with this target
  // and message prefix.
  history_recording_prune_thread(dir.path() / "plain", 7, 0);
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].target, "dikto_voice");
  EXPECT_EQ(logs.lines()[0].message.rfind("History recording prune on startup failed: ", 0), 0u);
}

TEST_F(Recordings, RetranscriptionInputIsTheNewestEntrysRecordingOnly) {
  auto conn = open_ok();
  // With no entries at all there is nothing to retranscribe.
  EXPECT_FALSE(load_retranscription_input(dir.path()).has_value());  // no entry
  add_history(conn, "older", "2026-03-01T10:00:00+00:00");
  add_history(conn, "newer", "2026-03-02T10:00:00+00:00");
  ASSERT_TRUE(save_recording(dir.path(), "older", wave(1600), 16000, false).has_value());
  // Only the newest entry's recording counts; the older one's recording is ignored while "newer"
  // has none.
  EXPECT_FALSE(load_retranscription_input(dir.path()).has_value());

  ASSERT_TRUE(save_recording(dir.path(), "newer", {}, 16000, false).has_value());
  // A saved recording with no samples gives no input either.
  EXPECT_FALSE(load_retranscription_input(dir.path()).has_value());  // no samples

  ASSERT_TRUE(save_recording(dir.path(), "newer", wave(2400, 8000), 8000, false).has_value());
  auto input = load_retranscription_input(dir.path());
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->entry_id, "newer");
  EXPECT_EQ(input->sample_rate, 8000u);
  // The samples come back through a shared pointer, checked for null before its size is read.
  ASSERT_NE(input->samples, nullptr);
  EXPECT_EQ(input->samples->size(), 2400u);
}

}  // namespace
}  // namespace dikto::history::recording
