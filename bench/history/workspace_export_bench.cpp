// Saving the workspace export of 2,000 and of 20,000 notes of 2 KB to a file:
// the time per save and how far the peak resident memory of the saving process
// rises above where it started (counter peak_growth_MiB). Each save runs in a
// forked child whose peak is reset first (/proc/self/clear_refs), so earlier
// work does not hide it. Goal: under 16 MiB for 20,000 notes, and at most 1.5
// times the growth for 2,000.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "history/database.hpp"
#include "history/entry_store.hpp"
#include "history/workspace_export.hpp"

namespace {

using namespace dikto::history;
namespace fs = std::filesystem;

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

struct NotesDb {
  fs::path path;
  explicit NotesDb(int notes) {
    std::string tmpl = (fs::temp_directory_path() / "dikto-bench-export-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    auto c = open_db(path);
    if (!c) return;
    (void)c->exec("BEGIN");
    Entry note;
    note.entry_type = "note";
    note.sync_status = "synced";
    note.tags = {"work", "ideas"};
    for (int i = 0; i < notes; ++i) {
      note.id = "note-" + std::to_string(i);
      note.title = "Note " + std::to_string(i);
      note.content = std::string(2048, static_cast<char>('a' + i % 26));
      note.created_at = note.updated_at = {1773144000 - static_cast<std::int64_t>(i) * 60, 0};
      (void)insert_entry(*c, note);
    }
    (void)c->exec("COMMIT");
  }
  ~NotesDb() { fs::remove_all(path); }
};

// One save in a child process: its peak growth in KiB, or -1.
long save_in_child(const fs::path& dir) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long start = status_kib("VmRSS");
    auto counts = save_workspace_export(dir, "1.0.0", 1, true,
                                        [&](std::string_view) -> dikto::Result<fs::path> { return dir / "export.json"; });
    const long growth = counts ? status_kib("VmHWM") - start : -1;
    (void)!::write(pipe_fds[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  long growth = -1;
  if (::read(pipe_fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  return growth;
}

void BM_SaveWorkspaceExport(benchmark::State& state) {
  static std::map<int, std::unique_ptr<NotesDb>> dbs;
  const int notes = static_cast<int>(state.range(0));
  auto& db = dbs[notes];
  if (!db) db = std::make_unique<NotesDb>(notes);
  long peak = 0;
  for (auto _ : state) {
    const long growth = save_in_child(db->path);
    if (growth < 0) state.SkipWithError("the save failed");
    peak = std::max(peak, growth);
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(db->path / "export.json")) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaveWorkspaceExport)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
