/*
 * Turns process names or executable paths into readable application names. path_file_name picks
 * the last meaningful path component. display_name_from_exe turns a file name into capitalised
 * words. NameOnlyResolver joins the two and gives no icon, and name_only_app_resolver hands out
 * one shared instance of it.
 */
#include "history/app_info.hpp"

#include <unicode/unistr.h>

#include "core/text.hpp"

namespace dikto::history {
namespace {

// Full upper-case mapping of the first code point ("ß" -> "SS").
std::string capitalise(std::string_view word) {
  // ICU's full mapping may lengthen the head. The rest of the word is kept byte for byte.
  auto first = text::decode_utf8_at(word, 0);
  std::string head;
  icu::UnicodeString(icu::UnicodeString::fromUTF8(word.substr(0, first.length))).toUpper().toUTF8String(head);
  return head + std::string(word.substr(first.length));
}

class NameOnlyResolver final : public AppResolver {
 public:
  std::optional<AppInfo> resolve_app_info(std::string_view name_or_path) override {
    auto trimmed = text::trim(name_or_path);
    if (trimmed.empty()) return std::nullopt;
    // Casing is lost before the display name is made, so "MyApp.exe" resolves to "myapp.exe" and
    // "Myapp".
    std::string file = text::to_lower(path_file_name(trimmed));
    std::string display = display_name_from_exe(file);
    return AppInfo{std::move(file), std::move(display), std::nullopt};
  }
};

}  // namespace

std::string display_name_from_exe(std::string_view exe) {
  std::string_view name = text::trim(exe);
  // Only these two spellings are removed, so "tool.Exe" stays and becomes "Tool.Exe".
  if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
  std::string spaced(name);
  for (char& c : spaced) {
    if (c == '_' || c == '-') c = ' ';
  }
  std::string out;
  std::size_t pos = 0;
  // Runs of white space are skipped and never produce empty words. For example, "my__tool" becomes
  // "my  tool" and then "My Tool".
  while (pos < spaced.size()) {
    // Split at Unicode white space.
    auto d = text::decode_utf8_at(spaced, pos);
    if (d.valid && text::is_white_space(d.code_point)) {
      pos += d.length;
      continue;
    }
    std::size_t end = pos;
    while (end < spaced.size()) {
      auto e = text::decode_utf8_at(spaced, end);
      if (e.valid && text::is_white_space(e.code_point)) break;
      end += e.length;
    }
    if (!out.empty()) out += ' ';
    out += capitalise(std::string_view(spaced).substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// Strips trailing separators and "." components before taking the last part. For example,
// "C:\apps\tool.exe\" gives "tool.exe", while "C:\" ends at "C:" and returns the whole text. The
// result is a view into `path`, so the caller must keep the text alive.
std::string_view path_file_name(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t sep = rest.find_last_of("/\\");
    std::string_view last = sep == std::string_view::npos ? rest : rest.substr(sep + 1);
    if (last.empty() || last == ".") {
      // Trailing separator or "." component: look at the one before.
      if (sep == std::string_view::npos) break;
      rest = rest.substr(0, sep);
      continue;
    }
    // A drive spec counts only once no separator remains, and either case returns the whole input.
    if (last == ".." || (sep == std::string_view::npos && last.size() == 2 && last[1] == ':')) break;
    return last;
  }
  return path;
}

// One static instance serves every caller. It keeps no state between calls.
AppResolver& name_only_app_resolver() {
  static NameOnlyResolver resolver;
  return resolver;
}

}  // namespace dikto::history
