#pragma once
// The applications behind windows: which executable owns a window, a live
// window for an application record, and the last foreground application that
// is not this program (so that context and delivery act on the application
// the user works in while one of our own windows is in front).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/privacy.hpp"
#include "core/async/waits.hpp"
#include "platform/foreground.hpp"
#include "state/delivery_records.hpp"

namespace dikto::delivery {

struct ProcessImage {
  std::string file_name;  // the executable's file name, lower-cased ("notepad.exe")
  std::string path;       // the full image path
  friend bool operator==(const ProcessImage&, const ProcessImage&) = default;
};

// The executable of the process that owns the window; none when the window
// has no process, the process cannot be queried, or its path has no final
// file name (it ends in a separator, a root or "..").
std::optional<ProcessImage> process_image_for_window(platform::Foreground& foreground, platform::WindowHandle window);

// The number in a window key: "HWND(0x1a2b)" (hexadecimal), "HWND(6699)" or
// "6699" (decimal); one leading "+" is allowed after the prefix; none for a
// sign alone, a "-", other text or an overflow.
std::optional<std::uint64_t> parse_window_key(std::string_view key);

// A live top-level window of the record's process: the window its key names,
// else the foreground window, else the best visible window of at least
// 400 px² (a title containing the recorded one first, then any title, then
// the larger area; the first in enumeration order among equals).
std::optional<platform::WindowHandle> window_from_app_key(platform::Foreground& foreground,
                                                          const config::privacy::ForegroundApp& app);
// The window of the foreground application; none without one.
std::optional<platform::WindowHandle> foreground_has_app_window(platform::Foreground& foreground);

// What the tracking works on: the desktop, the monotonic clock and the
// application state's cache.
struct ExternalForeground {
  platform::Foreground& foreground;
  async::Waits& waits;
  state::Guarded<std::optional<state::ExternalForegroundCache>>& cache;
};

// The foreground application (this program's too); writes the cache when it
// is another application.
std::optional<state::ExternalApp> refresh_cache(ExternalForeground& external);
// The foreground application unless it is this program, else the cached one.
std::optional<state::ExternalApp> current_external_app(ExternalForeground& external);
// The cached application, without refreshing; a record older than 2 s is
// still given, with a warning.
std::optional<state::ExternalApp> cached_external_app(ExternalForeground& external);
// The cached window when the cached application has exactly this name.
std::optional<platform::WindowHandle> cached_window_for(ExternalForeground& external, std::string_view process_name);
// A copy of the whole cached record.
std::optional<state::ExternalForegroundCache> cached_record(ExternalForeground& external);

}  // namespace dikto::delivery
