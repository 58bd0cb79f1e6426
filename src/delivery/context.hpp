#pragma once
// The context of one dictation or command: what the user is looking at, read
// per the mode's context settings, and the reference block that carries it
// into a language-model prompt as untrusted material. Pure functions.
// Character counts are Unicode scalar values; a cut text ends in "…".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/mode_records.hpp"
#include "core/time.hpp"

namespace dikto::delivery {

// Six optional texts; a blank text counts as absent everywhere.
struct ContextSnapshot {
  std::optional<std::string> app_name;
  std::optional<std::string> app_text;
  std::optional<std::string> field_text;
  std::optional<std::string> selected_text;
  std::optional<std::string> clipboard_text;
  std::optional<std::string> system_info;
  friend bool operator==(const ContextSnapshot&, const ContextSnapshot&) = default;
};

inline constexpr std::size_t kAppTextLimit = 2000;
inline constexpr std::size_t kFieldTextLimit = 1500;
inline constexpr std::size_t kClipboardTextLimit = 1000;
inline constexpr std::size_t kSelectionLimit = 2000;

// The stored depth, else Extended when read_app is set, else Off.
config::AppContentDepth effective_app_depth(const config::ModeContextConfig& context);

// Absent when text is absent or blank, or when other, trimmed, equals it
// trimmed; otherwise text trimmed.
std::optional<std::string> distinct_context_text(std::optional<std::string> text,
                                                 const std::optional<std::string>& other);
// "Date/time: Tuesday, 2025-03-04 14:05 +05:30": now in the clock's local time.
std::string format_date_time(const time::Clock& clock);
// The label used in the context: "<app> — <title>", or the title alone when it
// names the app, or the one that is present.
std::optional<std::string> app_and_title_label(const std::optional<std::string>& process_name,
                                               const std::optional<std::string>& window_title);
// The label used in previews: "<app> — <title>", the one present, or "Active app".
std::string app_window_label(const std::optional<std::string>& process_name,
                             const std::optional<std::string>& window_title);
// The first max characters and "…" when longer; else the text.
std::string truncate_chars(std::string_view text, std::size_t max_chars);
// "…" and the last 1500 characters when longer; else the text.
std::string tail_excerpt(std::string_view text);
// The caret window when there is one (cut to 1500), else the value's or the
// document's tail; absent without value and document.
std::optional<std::string> select_field_text(const std::optional<std::string>& field_value,
                                             const std::optional<std::string>& document_text,
                                             const std::optional<std::string>& caret_text);
// Without the fence markers (removed until none is left) and with every run
// of three double quotes made three single quotes.
std::string sanitize_reference_text(std::string_view text);
// The sanitized text between the fence markers, one per line.
std::string wrap_reference_block(std::string_view text);
// Runs of Unicode white space as one blank, none at the ends.
std::string collapse_whitespace(std::string_view text);
// The captured name (trimmed) unless it is this program's window, else the
// fallback (trimmed).
std::optional<std::string> pick_app_name(bool own_window, const std::optional<std::string>& captured,
                                         const std::optional<std::string>& fallback);

// "app", "field", "extended", "clipboard", "selection", "system" for the
// fields present, in that order.
std::vector<std::string> list_context_sources(const ContextSnapshot& snapshot);
bool has_context_besides_selection(const ContextSnapshot& snapshot);
bool has_any_context(const ContextSnapshot& snapshot);
// The reference block for a language-model prompt; absent when only a
// selection (or nothing) is known.
std::optional<std::string> build_context_block(const ContextSnapshot& snapshot);

}  // namespace dikto::delivery
