/*
 * Turns the pill's OverlayState variant into a compact JSON object and into a spoken announcement.
 * append_overlay_state_json writes the "kind" name first. std::visit then picks the fields
 * overload for the active alternative, and each overload adds that variant's keys through small
 * helpers over json::Writer. Alternatives with empty overloads produce only the kind.
 * overlay_announce_text visits the same variant and maps each alternative to a short text, or to
 * none for Hidden and ShortPress.
 */
#include "overlay/state_json.hpp"

#include <span>
#include <string_view>
#include <type_traits>

#include "core/json/writer.hpp"

namespace dikto::overlay {
namespace {

namespace os = state::overlay_state;

// An absent value is written as JSON null, so the key is always present.
void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

// An empty span still writes the key, with an empty array.
void text_list(json::Writer& w, std::string_view key, std::span<const std::string> values) {
  w.key(key);
  w.begin_array();
  for (const std::string& v : values) w.string(v);
  w.end_array();
}

void flag(json::Writer& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

void number(json::Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.unsigned_integer(value);
}

void text(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

// The three context keys that Recording, Processing and Success share, always in this order.
void context(json::Writer& w, bool active, const std::optional<std::string>& label,
             std::span<const std::string> sources) {
  flag(w, "context_active", active);
  optional_text(w, "context_label", label);
  text_list(w, "context_sources", sources);
}

// These alternatives add no keys, so their object holds only kind.
void fields(json::Writer&, const os::Hidden&) {}
void fields(json::Writer&, const os::Starting&) {}
void fields(json::Writer&, const os::ShortPress&) {}
void fields(json::Writer&, const os::Cancelling&) {}
void fields(json::Writer&, const os::SensitiveAppPeek&) {}

void fields(json::Writer& w, const os::Dormant& s) {
  text(w, "mode_name", s.mode_name);
  text(w, "accent_color", s.accent_color);
  flag(w, "sensitive_app", s.sensitive_app);
  optional_text(w, "last_transcription_preview", s.last_transcription_preview);
  flag(w, "can_retranscribe", s.can_retranscribe);
}

void fields(json::Writer& w, const os::Listening& s) { flag(w, "sensitive_app", s.sensitive_app); }

void fields(json::Writer& w, const os::Recording& s) {
  w.key("level");
  w.f32(s.level);  // null when not finite
  flag(w, "is_command", s.is_command);
  flag(w, "is_voice_edit", s.is_voice_edit);
  flag(w, "voice_edit_has_selection", s.voice_edit_has_selection);
  flag(w, "sensitive_app", s.sensitive_app);
  context(w, s.context_active, s.context_label, s.context_sources);
  flag(w, "capture_silent", s.capture_silent);
}

void fields(json::Writer& w, const os::Processing& s) {
  number(w, "elapsed_secs", s.elapsed_secs);
  number(w, "expected_secs", s.expected_secs);
  number(w, "attempt", s.attempt);
  optional_text(w, "message", s.message);
  flag(w, "is_voice_edit", s.is_voice_edit);
  context(w, s.context_active, s.context_label, s.context_sources);
}

void fields(json::Writer& w, const os::Success& s) {
  // Unlike the optional_text fields, a missing word_count leaves the key out entirely instead of
  // writing null.
  if (s.word_count) number(w, "word_count", *s.word_count);
  context(w, s.context_active, s.context_label, s.context_sources);
  flag(w, "copied", s.copied);
}

void fields(json::Writer& w, const os::ClipboardFallback& s) {
  optional_text(w, "target_app_label", s.target_app_label);
  number(w, "char_count", s.char_count);
}

void fields(json::Writer& w, const os::Error& s) {
  text(w, "message", s.message);
  flag(w, "can_retranscribe", s.can_retranscribe);
}

void fields(json::Writer& w, const os::NeedsFix& s) {
  text(w, "code", s.code);
  text(w, "message", s.message);
  text(w, "mode_id", s.mode_id);
}

void fields(json::Writer& w, const os::Status& s) {
  text(w, "message", s.message);
  optional_text(w, "highlight", s.highlight);
}

}  // namespace

void append_overlay_state_json(std::string& out, const state::OverlayState& state) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  // kind comes before the variant's fields; for example, an Error gives kind, then message, then
  // can_retranscribe.
  text(w, "kind", state::overlay_state_kind(state));
  // The generic lambda resolves the fields overload for each alternative at compile time, so an
  // alternative without an overload fails to compile.
  std::visit([&w](const auto& s) { fields(w, s); }, state);
  w.end_object();
}

std::string serialize_overlay_state_json(const state::OverlayState& state) {
  std::string out;
  // Only a capacity hint; a longer object still grows the string.
  out.reserve(160);
  append_overlay_state_json(out, state);
  return out;
}

std::optional<std::string> overlay_announce_text(const state::OverlayState& state) {
  return std::visit(
      [](const auto& s) -> std::optional<std::string> {
        using S = std::decay_t<decltype(s)>;
        // Hidden and ShortPress announce nothing.
        if constexpr (std::is_same_v<S, os::Hidden> || std::is_same_v<S, os::ShortPress>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<S, os::Dormant>) {
          // For example, mode_name "Email" gives "Idle, Email mode".
          return "Idle, " + s.mode_name + " mode";
        } else if constexpr (std::is_same_v<S, os::Listening>) {
          return "Listening";
        } else if constexpr (std::is_same_v<S, os::Starting>) {
          return "Starting microphone";
        } else if constexpr (std::is_same_v<S, os::Recording>) {
          // A silent capture replaces the usual Recording text.
          return s.capture_silent ? "No sound from the microphone" : "Recording";
        } else if constexpr (std::is_same_v<S, os::Processing>) {
          return "Transcribing";
        } else if constexpr (std::is_same_v<S, os::Success>) {
          return "Dictation complete";
        } else if constexpr (std::is_same_v<S, os::ClipboardFallback>) {
          // An empty label counts as no label and falls back to the manual-paste text.
          if (s.target_app_label && !s.target_app_label->empty()) return "Copied \u2014 paste in " + *s.target_app_label;
          return "Copied to clipboard \u2014 paste manually";
        } else if constexpr (std::is_same_v<S, os::Error>) {
          // For example, message "timeout" gives "Error: timeout".
          return "Error: " + s.message;
        } else if constexpr (std::is_same_v<S, os::NeedsFix> || std::is_same_v<S, os::Status>) {
          return s.message;
        } else if constexpr (std::is_same_v<S, os::Cancelling>) {
          return "Cancelling";
        } else {
          // The last branch is asserted to be SensitiveAppPeek, so a new alternative fails to
          // compile here until it is handled.
          static_assert(std::is_same_v<S, os::SensitiveAppPeek>);
          return "Sensitive app, local only";
        }
      },
      state);
}

}  // namespace dikto::overlay
