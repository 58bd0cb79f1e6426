#pragma once
// The two keyboard tests built on the key capture: which keys arrive in a
// window, and whether a hotkey's every part is pressed within 10 seconds.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "diagnostics/key_capture.hpp"

namespace dikto::json {
class Writer;
}

namespace dikto::diagnostics {

inline constexpr std::uint64_t kMaxCaptureSeconds = 120;
inline constexpr std::uint64_t kMatchWindowSeconds = 10;

struct KeyCaptureTestResult {
  bool success = false;
  std::uint64_t keys_captured = 0;
  std::uint64_t duration_secs = 0;
  std::vector<std::string> modifier_keys_seen;
  std::vector<std::string> errors;
  friend bool operator==(const KeyCaptureTestResult&, const KeyCaptureTestResult&) = default;
};

struct HotkeyMatchTestResult {
  bool success = false;
  std::string hotkey_str;
  bool parsed_successfully = false;
  std::optional<std::string> parse_error;
  std::vector<HotkeyTestEvent> test_events;
  bool would_trigger = false;
  std::vector<std::string> errors;
  friend bool operator==(const HotkeyMatchTestResult&, const HotkeyMatchTestResult&) = default;
};

// A hotkey as the hotkey parser reads it: the modifiers it needs and the name
// of its key ("KeyK"; none for modifiers alone).
struct ExpectedHotkey {
  std::optional<std::string> key_name;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
};
using HotkeyParser = std::function<Result<ExpectedHotkey>(std::string_view text)>;

// Captures for `requested` seconds (0: 1 second, at most 120).
Result<KeyCaptureTestResult> run_key_capture_test(const CaptureServices& services, std::uint64_t requested);
// Parses the text (a refusal is a result, not an error, and captures
// nothing), then captures for 10 seconds.
Result<HotkeyMatchTestResult> run_hotkey_match_test(const CaptureServices& services, const HotkeyParser& parse,
                                                    std::string_view text);

void write_json(json::Writer& w, const KeyCaptureTestResult& result);
void write_json(json::Writer& w, const HotkeyMatchTestResult& result);

}  // namespace dikto::diagnostics
