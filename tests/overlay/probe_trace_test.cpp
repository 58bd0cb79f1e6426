/*
 * Checks the overlay probe trace: how a string is escaped into a JSON string, the exact shape of
 * one trace line, where the trace file lives, that the file appends across opens and keeps lines
 * whole when eight threads write at once, how repeated overlay states collapse into per-second
 * Recording counts, and how a whole process decides once whether to trace. Every file the code
 * writes is read back by a separate python3 run, so a second JSON reader confirms the format. The
 * process cases fork death-test children whose environment makes the choice, and the parent then
 * inspects a folder it shares with them.
 */
#include "overlay/probe_trace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_tools.hpp"
#include "support/temp_dir.hpp"

namespace dikto::overlay {
namespace {

namespace fs = std::filesystem;

// One trace line as the Python reader returned it.
struct TraceLine {
  std::uint64_t t_ms = 0;
  std::string event;
  std::string detail;
};

// Python's json reads every line of the trace file; it also checks that each
// line ends with a bare line feed and holds exactly the keys t_ms (an
// unsigned integer), event and detail, in that order.
constexpr const char* kReadTrace = R"(
import json, sys
data = open(sys.argv[1], 'rb').read()
assert data == b'' or data.endswith(b'\n') and b'\r' not in data
out = []
for raw in data.decode('utf-8').split('\n')[:-1]:
    pairs = json.loads(raw, object_pairs_hook=lambda p: p)
    assert [k for k, _ in pairs] == ['t_ms', 'event', 'detail'], raw
    d = dict(pairs)
    assert type(d['t_ms']) is int and d['t_ms'] >= 0, raw
    out.append([d['t_ms'], d['event'], d['detail']])
print(json.dumps(out))
)";

// Runs python3 on the trace and parses the JSON array it prints. A non-zero exit fails the test
// through EXPECT_EQ, but parsing still goes ahead. Output that is not an array adds a failure and
// yields an empty vector, so the callers' size assertions fail as well.
std::vector<TraceLine> read_with_python(const fs::path& trace) {
  dikto::testing::TempDir out("dikto-trace-read");
  const fs::path log = out.path() / "out.json";
  EXPECT_EQ(test_audio::run_to_log({"python3", "-c", kReadTrace, trace.string()}, log.string()), 0);
  std::ifstream in(log);
  const auto parsed = nlohmann::json::parse(in, nullptr, false);
  std::vector<TraceLine> lines;
  if (!parsed.is_array()) {
    ADD_FAILURE() << "python could not read " << trace;
    return lines;
  }
  // Each row is [t_ms, event, detail], the order in which the script prints it.
  for (const auto& row : parsed) lines.push_back({row[0].get<std::uint64_t>(), row[1], row[2]});
  return lines;
}

// Wall-clock milliseconds since the epoch, the scale the process cases use to bound a line's t_ms.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// A tab, a NUL and other control characters vanish, while quotes, backslashes, line feed and
// carriage return are escaped. Printable multibyte text passes through unchanged, a byte that is
// not valid UTF-8 is replaced, and an empty string still gets its quotes.
TEST(ProbeJsonString, EscapesQuotesBackslashesAndLineBreaksAndDropsOtherControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"true", R"("true")"},
      {"a\"b\\c\td", R"("a\"b\\cd")"},
      {"one\ntwo\r", R"("one\ntwo\r")"},
      {std::string("nul\0end", 7), R"("nulend")"},
      {"del\x7f c1\xc2\x85 c1end\xc2\x9f", R"("del c1 c1end")"},
      {"\xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99", "\"\xc2\xa0 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"", R"("")"},
  };
  // The input is streamed as the failure message, so a failing case names itself.
  for (const auto& [text, want] : cases) EXPECT_EQ(probe_json_string(text), want) << text;
}

// The exact byte string pins the key order, the lack of spaces and the closing line feed, which
// the Python reader also insists on.
TEST(ProbeTraceLine, HasTheKeysInOrderWithoutSpaces) {
  EXPECT_EQ(probe_trace_line(1700000000123, "set_ignore_cursor_events", "true"),
            "{\"t_ms\":1700000000123,\"event\":\"set_ignore_cursor_events\",\"detail\":\"true\"}\n");
}

// Home wins over the profile folder. An empty home does not fall back to the profile; it yields no
// path, and so do an empty profile or neither variable.
TEST(ProbeTracePath, HomeFirstThenTheProfileFolderAndNoneForAnEmptyChoice) {
  using O = std::optional<std::string>;
  const fs::path tail = fs::path(".dikto") / "overlay-probe" / "trace.jsonl";
  EXPECT_EQ(probe_trace_path(O("/h"), O("/p")), fs::path("/h") / tail);
  EXPECT_EQ(probe_trace_path(std::nullopt, O("/p")), fs::path("/p") / tail);
  EXPECT_EQ(probe_trace_path(O(""), O("/p")), std::nullopt);
  EXPECT_EQ(probe_trace_path(std::nullopt, O("")), std::nullopt);
  EXPECT_EQ(probe_trace_path(std::nullopt, std::nullopt), std::nullopt);
}

TEST(ProbeTraceFile, CreatesItsFoldersAppendsToWhatIsThereAndEveryLineReadsAsJson) {
  dikto::testing::TempDir dir("dikto-trace");
  // None of these folders exist yet, so open must create every parent directory.
  const fs::path path = dir.path() / "home" / ".dikto" / "overlay-probe" / "trace.jsonl";
  const std::vector<std::pair<std::string, std::string>> written = {
      {"set_position", "10,20 300x80 force=false"},
      {"page \"quote\"", "back\\slash\ttab\nline\rreturn \xc2\x85 caf\xc3\xa9 \xf0\x9f\x8e\x99"},
      {"bad", "\xff\xfe"},
  };
  {
    // This handle is destroyed at the end of the block before the second open, so the second run
    // has to append rather than truncate.
    auto file = ProbeTraceFile::open(path);
    ASSERT_TRUE(file);
    file->append(probe_trace_line(5, written[0].first, written[0].second));
  }
  auto file = ProbeTraceFile::open(path);  // a second run appends
  ASSERT_TRUE(file);
  for (std::size_t i = 1; i < written.size(); ++i) {
    file->append(probe_trace_line(6, written[i].first, written[i].second));
  }
  const auto lines = read_with_python(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].t_ms, 5u);
  EXPECT_EQ(lines[0].event, "set_position");
  EXPECT_EQ(lines[0].detail, "10,20 300x80 force=false");
  EXPECT_EQ(lines[1].event, "page \"quote\"");
  // The tab and the dropped control bytes are gone, while the line feed and carriage return come
  // back as real characters once the JSON is decoded.
  EXPECT_EQ(lines[1].detail, "back\\slashtab\nline\rreturn  caf\xc3\xa9 \xf0\x9f\x8e\x99");
  // Each invalid byte became its own replacement sequence.
  EXPECT_EQ(lines[2].detail, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(ProbeTraceFile, IsNotOpenedUnderARegularFile) {
  dikto::testing::TempDir dir("dikto-trace");
  // A regular file named home stands where a folder must be created, so creating the folders fails
  // and open has to return null.
  std::ofstream(dir.path() / "home") << "not a folder";
  EXPECT_EQ(ProbeTraceFile::open(dir.path() / "home" / ".dikto" / "overlay-probe" / "trace.jsonl"), nullptr);
}

TEST(ProbeTraceFile, LinesOfEightThreadsNeverInterleave) {
  dikto::testing::TempDir dir("dikto-trace");
  const fs::path path = dir.path() / "trace.jsonl";
  auto file = ProbeTraceFile::open(path);
  ASSERT_TRUE(file);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    // The jthreads join when this vector is destroyed at the end of the block, so every append is
    // finished before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Long details make a torn or mixed line show up as broken JSON.
        const std::string padding(300, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          file->append(probe_trace_line(now_ms(), "thread" + std::to_string(t), std::to_string(i) + padding));
        }
      });
    }
  }
  const auto lines = read_with_python(path);
  // 8 threads times 400 lines gives 3200 lines in total.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // next[t] is the line number expected next from thread t. Lines from different threads may mix,
  // but each thread's own numbers must run from 0 to 399 with no gaps.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    // The event is "thread" followed by the index, so the index starts at character 6.
    const int t = std::stoi(line.event.substr(6));
    ASSERT_EQ(line.detail, std::to_string(next[t]) + std::string(300, static_cast<char>('a' + t)));
    ++next[t];  // each thread's lines come in its own order
  }
}

// --- the state-change record ---

struct StateTrace {
  OverlayStateTrace record;
  std::vector<std::string> written;
  // Feeds one kind at the given second into trace_overlay_state and records each line it writes as
  // "event=detail".
  void at(std::uint64_t second, std::string_view kind) {
    trace_overlay_state(record, kind, second, [&](std::string_view event, std::string_view detail) {
      written.push_back(std::string(event) + "=" + std::string(detail));
    });
  }
};

// Forty Recording updates in second 100 write the kind only once. The first update in second 101
// reports the 40 counted during second 100. Repeats of any other kind write nothing, and a change
// of kind writes its name.
TEST(OverlayStateChanges, RecordingUpdatesAreCountedPerSecondAndOtherRepeatsAreSilent) {
  StateTrace t;
  for (int i = 0; i < 40; ++i) t.at(100, "Recording");
  t.at(101, "Recording");
  EXPECT_EQ(t.written, (std::vector<std::string>{"kind=Recording", "recording_hz=40"}));

  t.written.clear();
  t.at(101, "Processing");
  t.at(101, "Processing");
  t.at(102, "Processing");
  t.at(102, "Dormant");
  EXPECT_EQ(t.written, (std::vector<std::string>{"kind=Processing", "kind=Dormant"}));
}

// The three updates at second 10 leave a count of 3, and Success does not report it. The update at
// second 20 raises the count to 4 without a line about it. The update at second 21 reports 4 and
// restarts the count at 1 for second 21.
TEST(OverlayStateChanges, TheCountOutlivesTheRecordingAndIsReportedWithTheNext) {
  StateTrace t;
  for (int i = 0; i < 3; ++i) t.at(10, "Recording");
  t.at(10, "Success");
  t.at(20, "Recording");  // the last kind was Success: nothing to report yet
  t.at(21, "Recording");
  EXPECT_EQ(t.written,
            (std::vector<std::string>{"kind=Recording", "kind=Success", "kind=Recording", "recording_hz=4"}));
  // The record's counters are guarded by its mutex, so they are read under it.
  std::lock_guard lock(t.record.mutex);
  EXPECT_EQ(t.record.recording_count, 1u);
  EXPECT_EQ(t.record.recording_second, 21u);
}

// The count is forced to the largest uint32 value, so one more update in the same second must not
// wrap it. When the second changes, the maximum is reported before the Dormant kind.
TEST(OverlayStateChanges, TheCountStopsAtItsMaximum) {
  StateTrace t;
  t.at(1, "Recording");
  t.record.recording_count = std::numeric_limits<std::uint32_t>::max();
  t.at(1, "Recording");
  t.at(2, "Dormant");
  EXPECT_EQ(t.written.back(), "kind=Dormant");
  EXPECT_EQ(t.written[1], "recording_hz=4294967295");
}

// --- the process's trace, decided once per process ---

// Each case traces in a child process with its own environment. The child
// runs the test again from its start, so the folder both share is named by
// the parent's pid, handed down in the environment.
class ProcessTrace : public ::testing::Test {
 protected:
  // Holds the pid of the parent test process. Children inherit it, so both sides name the same
  // folder.
  static constexpr const char* kOwner = "DIKTO_TRACE_TEST_OWNER";
  void SetUp() override {
    // Threadsafe death tests rerun the binary from the start in the child, so SetUp runs again
    // there and must find the parent's pid.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string me = std::to_string(::getpid());
    ::setenv(kOwner, me.c_str(), 0);
    // setenv does not overwrite an existing value. In the parent the variable therefore holds its
    // own pid and owner_ is true, while a child keeps the parent's value and is not the owner.
    owner_ = me == std::getenv(kOwner);
    dir_ = fs::temp_directory_path() / (std::string("dikto-trace-") + std::getenv(kOwner));
    if (owner_) fs::create_directories(dir_);
  }
  void TearDown() override {
    // Only the parent removes the shared folder, because it reads the files the children leave
    // there.
    if (!owner_) return;
    fs::remove_all(dir_);
    ::unsetenv(kOwner);
  }
  // Runs `traced` in a child with DIKTO_OVERLAY_TRACE, HOME and USERPROFILE
  // set as given (nullptr: unset).
  void in_child(const char* trace, const char* home, const char* profile, void (*traced)()) {
    // The block runs in a forked child that must exit with code 0 and may print anything. Each
    // call therefore starts a fresh process that makes its own once-per-process trace choice.
    EXPECT_EXIT(
        {
          auto set = [](const char* name, const char* value) {
            // A null value unsets the variable instead of setting it empty, because an empty home
            // is a separate case.
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
          };
          set("DIKTO_OVERLAY_TRACE", trace);
          set("HOME", home);
          set("USERPROFILE", profile);
          traced();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  fs::path trace_under(const fs::path& home) const { return home / ".dikto" / "overlay-probe" / "trace.jsonl"; }
  // Every file under the shared folder.
  std::set<fs::path> files() const {
    std::set<fs::path> found;
    // Paths are made relative to the shared folder, so the expectations can be short literals.
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (e.is_regular_file()) found.insert(fs::relative(e.path(), dir_));
    }
    return found;
  }

  bool owner_ = false;
  fs::path dir_;
};

// One traceable event shared by the process cases.
void trace_click_through() { write_probe_trace("set_ignore_cursor_events", "true"); }

// With tracing on and both folders set, the line goes under home. The repeated Listening state is
// silent, so the file holds two lines, and nothing appears under the profile.
TEST_F(ProcessTrace, OnWritesTheLineUnderHome) {
  const std::string home = (dir_ / "home").string();
  // The line's t_ms must fall between a reading taken before the child and one taken after it.
  const std::uint64_t before = now_ms();
  in_child("1", home.c_str(), (dir_ / "profile").c_str(), [] {
    trace_click_through();
    trace_overlay_state("Listening");
    trace_overlay_state("Listening");
  });
  const auto lines = read_with_python(trace_under(home));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].event, "set_ignore_cursor_events");
  EXPECT_EQ(lines[0].detail, "true");
  EXPECT_GE(lines[0].t_ms, before);
  EXPECT_LE(lines[0].t_ms, now_ms());
  EXPECT_EQ(lines[1].event, "kind");
  EXPECT_EQ(lines[1].detail, "Listening");
  EXPECT_EQ(files(), std::set<fs::path>{fs::path("home/.dikto/overlay-probe/trace.jsonl")});
}

// With HOME unset, the profile folder receives the trace.
TEST_F(ProcessTrace, WithoutHomeTheProfileFolderIsUsed) {
  in_child("1", nullptr, (dir_ / "profile").c_str(), trace_click_through);
  EXPECT_EQ(read_with_python(trace_under(dir_ / "profile")).size(), 1u);
}

TEST_F(ProcessTrace, NoFileWhenOffOrWithAnEmptyHome) {
  const std::string profile = (dir_ / "profile").string();
  // "true" does not turn tracing on, an unset variable leaves it off, and an empty HOME gives no
  // file even though a profile is set.
  in_child("true", profile.c_str(), nullptr, trace_click_through);
  in_child(nullptr, profile.c_str(), nullptr, trace_click_through);
  in_child("1", "", profile.c_str(), trace_click_through);
  EXPECT_TRUE(files().empty());
}

// A regular file named home blocks folder creation. The child must still exit 0 after two trace
// calls, and the only file left is that blocker.
TEST_F(ProcessTrace, AnUnusableHomeLeavesTheProgramRunningWithoutATrace) {
  std::ofstream(dir_ / "home") << "a file where the home folder should be";
  in_child("1", (dir_ / "home").c_str(), nullptr, [] {
    trace_click_through();
    trace_click_through();
  });
  EXPECT_EQ(files(), std::set<fs::path>{fs::path("home")});
}

}  // namespace
}  // namespace dikto::overlay
