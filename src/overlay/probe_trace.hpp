#pragma once
// The overlay probe trace: an opt-in record of what the program does to the
// overlay window and of the pill's state changes, one JSON object per line in
// "<home>/.dikto/overlay-probe/trace.jsonl". It is on when
// DIKTO_OVERLAY_TRACE is exactly "1" (OVERLAY_TRACE_ENABLED, read once per
// process). Nothing here reports an error or changes what its callers do: an
// unusable home, folder or file turns the trace off silently.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "overlay/trace_values.hpp"

namespace dikto::overlay {

// `text` as the trace's JSON string: quotes around it; '"' and '\' escaped
// with a backslash, line feed and carriage return as \n and \r, every other
// control character (U+0000..U+001F, U+007F..U+009F, the tab included)
// dropped, everything else copied as UTF-8 (a byte that is not UTF-8 becomes
// U+FFFD). No \u escapes.
std::string probe_json_string(std::string_view text);

// {"t_ms":<t_ms>,"event":<event>,"detail":<detail>} and a line feed.
std::string probe_trace_line(std::uint64_t t_ms, std::string_view event, std::string_view detail);

// "<home>/.dikto/overlay-probe/trace.jsonl", home being `home_var` (HOME)
// when set, else `userprofile_var` (USERPROFILE); none when the chosen value
// is empty or neither is set.
std::optional<std::filesystem::path> probe_trace_path(const std::optional<std::string>& home_var,
                                                       const std::optional<std::string>& userprofile_var);

// The open trace file. Each line goes out with one append under the trace
// lock, so the lines of different threads never interleave.
class ProbeTraceFile {
 public:
  // Creates the missing folders and opens `path` for appending, creating it;
  // null when either fails.
  static std::unique_ptr<ProbeTraceFile> open(const std::filesystem::path& path);
  ~ProbeTraceFile();
  ProbeTraceFile(const ProbeTraceFile&) = delete;
  ProbeTraceFile& operator=(const ProbeTraceFile&) = delete;

  // A write error is ignored.
  void append(std::string_view line);

 private:
  explicit ProbeTraceFile(int fd) : fd_(fd) {}
  std::mutex mutex_;
  int fd_;
};

// The process's trace file, opened from HOME/USERPROFILE at the first use;
// null when it cannot be. Only used while the trace is on.
ProbeTraceFile* OVERLAY_TRACE_FILE();

// Appends one line (now, event, detail) to the process's trace file, when it
// could be opened.
void append_probe_trace(std::string_view event, std::string_view detail);

// Appends one line when the trace is on. With the trace off it costs one
// check of an initialised flag: nothing is formatted or allocated.
inline void write_probe_trace(std::string_view event, std::string_view detail) {
  if (!OVERLAY_TRACE_ENABLED()) return;
  append_probe_trace(event, detail);
}

// The pill's state change to the variant `kind_name` ("Recording", ...):
// a "kind" line when the variant differs from the last one; Recording updates
// are counted and reported as one "recording_hz" line per second instead.
// `now_s` is the wall clock in whole seconds; `write` writes one line.
using ProbeWrite = std::function<void(std::string_view event, std::string_view detail)>;
void trace_overlay_state(OverlayStateTrace& record, std::string_view kind_name, std::uint64_t now_s,
                         const ProbeWrite& write);
// The same on the process's record, clock and trace file, when the trace is on.
void trace_overlay_state(std::string_view kind_name);

}  // namespace dikto::overlay
