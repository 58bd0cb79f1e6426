#pragma once
// Records of text delivery that the application state holds.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foreground.hpp"

namespace dikto::state {

// A text left on the clipboard (or in the command review) that waits to be
// pasted into its target later.
struct PendingInjection {
  std::optional<platform::WindowHandle> target_window;  // the window focused when the dictation started
  std::string text;
  std::optional<std::string> process_name;  // executable of the target application
  std::optional<std::string> app_label;     // the target as the overlay names it
  friend bool operator==(const PendingInjection&, const PendingInjection&) = default;
};

// A record behind an ordinary mutex, held only to copy the record in or out.
template <class T>
struct Guarded {
  std::mutex mu;
  T value{};
};

// The address last read from a browser window's address bar.
struct BrowserUrlCache {
  std::optional<std::string> url;
  std::uint64_t captured_at_ms = 0;  // on the monotonic clock of the read
  platform::WindowHandle window = 0;
};

// An application the user works in, as context and delivery name it.
struct ExternalApp {
  std::string process_name;  // lower-cased executable file name
  std::string window_title;
  friend bool operator==(const ExternalApp&, const ExternalApp&) = default;
};

// The last foreground application that was not this program.
struct ExternalForegroundCache {
  std::optional<platform::WindowHandle> window;  // a live top-level window of it, when one was found
  ExternalApp app;
  std::optional<std::string> exe_path;
  std::uint64_t captured_at_ms = 0;  // on the monotonic clock of the write
  friend bool operator==(const ExternalForegroundCache&, const ExternalForegroundCache&) = default;
};

}  // namespace dikto::state
