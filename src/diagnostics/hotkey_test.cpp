#include "diagnostics/hotkey_test.hpp"

#include <algorithm>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"

namespace dikto::diagnostics {
namespace {

constexpr std::string_view kHotkeyTestTarget = "dikto_voice::diagnostics::hotkey_test";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_modifier_name(std::string_view key) {
  return contains(key, "Control") || contains(key, "Shift") || contains(key, "Alt") || contains(key, "Meta");
}

const json::RecordDef<KeyCaptureTestResult>& key_capture_def() {
  using R = KeyCaptureTestResult;
  using json::field;
  using Strings = json::ListCodec<json::StringCodec>;
  static const json::RecordDef<R> def{"KeyCaptureTestResult", {
      field<&R::success, json::BoolCodec>("success"),
      field<&R::keys_captured, json::IntCodec<std::uint64_t>>("keys_captured"),
      field<&R::duration_secs, json::IntCodec<std::uint64_t>>("duration_secs"),
      field<&R::modifier_keys_seen, Strings>("modifier_keys_seen"),
      field<&R::errors, Strings>("errors"),
  }};
  return def;
}

const json::RecordDef<HotkeyMatchTestResult>& hotkey_match_def() {
  using R = HotkeyMatchTestResult;
  using json::field;
  using Strings = json::ListCodec<json::StringCodec>;
  using Events = json::ListCodec<json::RecordCodec<HotkeyTestEvent, &hotkey_test_event_def>>;
  static const json::RecordDef<R> def{"HotkeyMatchTestResult", {
      field<&R::success, json::BoolCodec>("success"),
      field<&R::hotkey_str, json::StringCodec>("hotkey_str"),
      field<&R::parsed_successfully, json::BoolCodec>("parsed_successfully"),
      field<&R::parse_error, json::OptionalCodec<json::StringCodec>>("parse_error"),
      field<&R::test_events, Events>("test_events"),
      field<&R::would_trigger, json::BoolCodec>("would_trigger"),
      field<&R::errors, Strings>("errors"),
  }};
  return def;
}

}  // namespace

Result<KeyCaptureTestResult> run_key_capture_test(const CaptureServices& services, std::uint64_t requested) {
  const std::uint64_t window = requested == 0 ? 1 : std::min(requested, kMaxCaptureSeconds);
  log::info(kHotkeyTestTarget, "[DIAGNOSTIC] Key capture for {}s — press modifiers and letter keys as needed.",
            window);
  auto events = capture_keys(services, window);
  if (!events) return std::unexpected(std::move(events.error()));
  KeyCaptureTestResult result;
  result.keys_captured = events->size();
  result.duration_secs = window;
  result.success = !events->empty();
  for (const HotkeyTestEvent& e : *events) {
    if (is_modifier_name(e.key) &&
        std::find(result.modifier_keys_seen.begin(), result.modifier_keys_seen.end(), e.key) ==
            result.modifier_keys_seen.end()) {
      result.modifier_keys_seen.push_back(e.key);
    }
  }
  if (events->empty()) {
    result.errors = {"No keys were captured.",
                     "If you pressed keys, another app or policy may be blocking input capture."};
  }
  return result;
}

Result<HotkeyMatchTestResult> run_hotkey_match_test(const CaptureServices& services, const HotkeyParser& parse,
                                                    std::string_view text) {
  HotkeyMatchTestResult result;
  result.hotkey_str = std::string(text);
  auto expected = parse(text);
  if (!expected) {
    result.parse_error = expected.error();
    result.errors = {"Invalid hotkey string: " + expected.error()};
    return result;
  }
  result.parsed_successfully = true;
  log::info(kHotkeyTestTarget, "[DIAGNOSTIC] Hotkey match test — press the combination within 10 seconds.");
  auto events = capture_keys(services, kMatchWindowSeconds);
  if (!events) return std::unexpected(std::move(events.error()));
  // Each part needs one press somewhere in the window, in any order.
  bool ctrl = false, alt = false, shift = false, meta = false, key = false;
  for (const HotkeyTestEvent& e : *events) {
    if (e.event_type != "KeyDown") continue;
    ctrl = ctrl || contains(e.key, "Control");
    alt = alt || contains(e.key, "Alt");
    shift = shift || contains(e.key, "Shift");
    meta = meta || contains(e.key, "Meta");
    key = key || (expected->key_name && e.key == *expected->key_name);
  }
  result.would_trigger = (!expected->ctrl || ctrl) && (!expected->alt || alt) && (!expected->shift || shift) &&
                         (!expected->meta || meta) && (!expected->key_name || key);
  result.success = result.would_trigger;
  result.test_events = std::move(*events);
  if (!result.would_trigger) result.errors = {"Expected combination was not detected in the capture window."};
  return result;
}

void write_json(json::Writer& w, const KeyCaptureTestResult& result) {
  json::RecordCodec<KeyCaptureTestResult, &key_capture_def>::write(w, result);
}

void write_json(json::Writer& w, const HotkeyMatchTestResult& result) {
  json::RecordCodec<HotkeyMatchTestResult, &hotkey_match_def>::write(w, result);
}

}  // namespace dikto::diagnostics
