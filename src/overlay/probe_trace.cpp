/*
 * Builds and writes the overlay probe trace. probe_json_string escapes each field, and
 * probe_trace_line wraps event and detail with a millisecond timestamp into one JSON line.
 * append_probe_trace hands that line to the process-wide file, which OVERLAY_TRACE_FILE opens
 * lazily from HOME or USERPROFILE. trace_overlay_state sits in front of that writer for pill state
 * changes. It updates a shared OverlayStateTrace record under its mutex, so repeated Recording
 * updates become one per-second count instead of one line each.
 */
#include "overlay/probe_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace dikto::overlay {
namespace {

// Milliseconds (or whole seconds) of the system clock since the Unix epoch;
// 0 before it.
std::uint64_t wall_since_epoch(auto unit) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<decltype(unit)>(since).count();
  // A clock set before the epoch gives a negative count; clamping keeps the unsigned result at 0
  // instead of wrapping to a huge value.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Covers U+0000..U+001F, DEL and U+0080..U+009F. The caller handles line feed and carriage return
// before this test, so only the other controls are dropped.
bool dropped_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string probe_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Walks by decoded code point, not by byte, so a multibyte character is handled whole and
  // d.length advances past it.
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_utf8_at(text, i);
    const char32_t c = d.code_point;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (!dropped_control(c)) {
      if (d.valid) {
        // Valid input is copied as its original bytes; only an undecodable sequence is rewritten
        // from its decoded code point.
        out.append(text.substr(i, d.length));
      } else {
        text::append_utf8(out, c);
      }
    }
    i += d.length;
  }
  out.push_back('"');
  return out;
}

std::string probe_trace_line(std::uint64_t t_ms, std::string_view event, std::string_view detail) {
  // Doubled braces are fmt's literal braces. For example, t_ms 1500, event "kind" and detail
  // "Idle" give {"t_ms":1500,"event":"kind","detail":"Idle"} and a line feed.
  return fmt::format("{{\"t_ms\":{},\"event\":{},\"detail\":{}}}\n", t_ms, probe_json_string(event),
                     probe_json_string(detail));
}

std::optional<std::filesystem::path> probe_trace_path(const std::optional<std::string>& home_var,
                                                       const std::optional<std::string>& userprofile_var) {
  // HOME wins whenever it is set, even when empty. An empty HOME then yields no path, with no
  // fall-back to USERPROFILE.
  const std::optional<std::string>& home = home_var ? home_var : userprofile_var;
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / ".dikto" / "overlay-probe" / "trace.jsonl";
}

std::unique_ptr<ProbeTraceFile> ProbeTraceFile::open(const std::filesystem::path& path) {
  if (!files::create_dirs(path.parent_path())) return nullptr;
  // O_APPEND makes each write land at the file's current end, so lines are never written over
  // earlier ones. O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ProbeTraceFile>(new ProbeTraceFile(fd));
}

ProbeTraceFile::~ProbeTraceFile() { ::close(fd_); }

void ProbeTraceFile::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  ssize_t n = 0;
  do {
    // Only an interrupted call is retried; any other outcome is left as it is.
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

ProbeTraceFile* OVERLAY_TRACE_FILE() {
  // A function-local static is initialised once, even when threads call concurrently. A failed
  // open stays null for the rest of the process, with no retry.
  static const std::unique_ptr<ProbeTraceFile> file = [] {
    const auto path = probe_trace_path(env::read("HOME"), env::read("USERPROFILE"));
    return path ? ProbeTraceFile::open(*path) : nullptr;
  }();
  return file.get();
}

void append_probe_trace(std::string_view event, std::string_view detail) {
  const std::string line = probe_trace_line(wall_since_epoch(std::chrono::milliseconds{}), event, detail);
  if (ProbeTraceFile* file = OVERLAY_TRACE_FILE()) file->append(line);
}

void trace_overlay_state(OverlayStateTrace& record, std::string_view kind_name, std::uint64_t now_s,
                         const ProbeWrite& write) {
  constexpr std::string_view kRecording = "Recording";
  // Loops so that a pending per-second count is flushed first; the current update is then handled
  // with the lock taken again.
  while (true) {
    std::unique_lock lock(record.mutex);
    // Reached when a second has passed since the last counted update while in Recording, and it
    // emits that second's count. For example, three Recording updates in second 100 and one in
    // second 101: the fourth call writes recording_hz 3, loops, and counts itself as 1 for second
    // 101.
    if (record.last_state == kRecording && record.recording_second != now_s && record.recording_count > 0) {
      const std::uint32_t count = record.recording_count;
      record.recording_count = 0;
      record.recording_second = now_s;
      // The lock is released before write, so the trace file's lock and I/O never run under the
      // record's mutex.
      lock.unlock();
      write("recording_hz", std::to_string(count));
      continue;
    }
    record.recording_second = now_s;
    // Saturates at the 32-bit maximum instead of wrapping.
    if (kind_name == kRecording && record.recording_count < std::numeric_limits<std::uint32_t>::max()) {
      ++record.recording_count;
    }
    // Same variant as last time: no kind line is written, and a Recording update is only counted.
    if (record.last_state == kind_name) return;
    record.last_state = kind_name;
    lock.unlock();
    write("kind", kind_name);
    return;
  }
}

void trace_overlay_state(std::string_view kind_name) {
  if (!OVERLAY_TRACE_ENABLED()) return;
  trace_overlay_state(OVERLAY_STATE_TRACE(), kind_name, wall_since_epoch(std::chrono::seconds{}),
                      append_probe_trace);
}

}  // namespace dikto::overlay
