#include "diagnostics/redact.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/env.hpp"
#include "core/text.hpp"

namespace dikto::diagnostics::app_log {
namespace {

// The patterns are constants that always compile.
regex::Regex compile(std::string_view pattern) { return *regex::Regex::compile(pattern); }

// Every occurrence of `needle` (not empty) in `text` becomes `with`.
std::string replace_text(std::string text, std::string_view needle, std::string_view with) {
  std::size_t at = text.find(needle);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from);
    out.append(with);
    from = at + needle.size();
  }
  out.append(text, from);
  return out;
}

// The home folder as the filter uses it, or nothing to hide.
std::optional<std::string> home_folder() {
  // An empty USERPROFILE does not fall back to HOME.
  auto home = env::read("USERPROFILE");
  if (!home) home = env::read("HOME");
  if (!home) return std::nullopt;
  std::string_view h = *home;
  while (!h.empty() && (h.back() == '/' || h.back() == '\\')) h.remove_suffix(1);
  // Empty, a bare root ("/") or a bare drive ("C:"): there is no name to hide
  // and replacing it would garble every path.
  if (h.empty() || (h.size() == 2 && h[1] == ':')) return std::nullopt;
  return std::string(h);
}

}  // namespace

const regex::Regex& email_regex() {
  static const auto r = compile(R"([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})");
  return r;
}
const regex::Regex& title_field_regex() {
  static const auto r = compile(R"(title="[^"]*")");
  return r;
}
const regex::Regex& dictation_block_regex() {
  static const auto r = compile(R"((?s)<<<DIKTO_DICTATION>>>.*?(?:<<<END_DIKTO_DICTATION>>>|$))");
  return r;
}
const regex::Regex& transcript_line_regex() {
  static const auto r = compile(R"((?i)Transcript:\n[^\n]+)");
  return r;
}
const regex::Regex& selected_text_regex() {
  static const auto r = compile(
      R"((?is)Selected text(?:[\s\S]*?<<<DIKTO_REF>>>[\s\S]*?<<<END_DIKTO_REF>>>|[^"]*"""[\s\S]*?"""))");
  return r;
}
const regex::Regex& log_line_regex() {
  static const auto r = compile(R"(^(\d{2}:\d{2}:\d{2}\.\d{3})\s+(\w+)\s+\[([^\]]*)\]\s*(.*)$)");
  return r;
}

std::string redact(std::string_view text) {
  // The patterns read UTF-8 and cannot step over a stray byte, so the text is
  // made valid first: each invalid sequence becomes U+FFFD.
  std::string out = text::validate_utf8(text) ? std::string(text) : text::from_utf8_lossy(text);
  out = log::redact_secrets(std::move(out));
  out = email_regex().replace_all_literal(out, "[email redacted]");
  out = title_field_regex().replace_all_literal(out, R"(title="[redacted]")");
  out = dictation_block_regex().replace_all_literal(out, "[dictation redacted]");
  out = transcript_line_regex().replace_all_literal(out, "Transcript:\n[redacted]");
  out = selected_text_regex().replace_all_literal(out, "Selected text [redacted]");
  return redact_home_path(out);
}

std::string redact_home_path(std::string_view text) {
  auto home = home_folder();
  if (!home) return std::string(text);
  std::string out = replace_text(std::string(text), *home, "~");
  std::string slashed = *home;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed != *home) out = replace_text(std::move(out), slashed, "~");
  return out;
}

std::string display_config_path(std::string_view path) {
  std::string shown = redact_home_path(path);
  if (shown.find('~') != std::string::npos) return shown;
  return R"(%USERPROFILE%\.dikto\config.json)";
}

}  // namespace dikto::diagnostics::app_log
