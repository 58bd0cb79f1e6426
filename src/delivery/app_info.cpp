/*
 * Builds an application's identity (lower-cased process name, display name and an optional PNG
 * icon) from a bare process name or an executable path. Input that does not look like a path, or
 * that names no existing file, is named from its file name alone. An existing file is read for its
 * version strings and a 32-pixel icon through the PE reader, with the file-name-based name as
 * fallback.
 */
#include "delivery/app_info.hpp"

#include <filesystem>
#include <system_error>

#include "core/png.hpp"
#include "core/text.hpp"
#include "delivery/pe_resources.hpp"

namespace dikto::delivery {
namespace {

constexpr std::uint32_t kIconSize = 32;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True for text holding either separator or starting with a letter and a colon, such as
// "C:\app.exe"; "notepad.exe" is not a path.
bool looks_like_path(std::string_view s) {
  if (s.find('\\') != std::string_view::npos || s.find('/') != std::string_view::npos) return true;
  return s.size() >= 2 && s[1] == ':' && is_ascii_letter(s[0]);
}

// Backslashes become '/', which std::filesystem takes as a separator on both Windows and POSIX.
std::filesystem::path local_path(std::string_view path) {
  std::string local(path);
  for (char& c : local)
    if (c == '\\') c = '/';
  return std::filesystem::path(local);
}

// A missing key and a value of only white space both give none, so the caller can go on to the
// next key.
std::optional<std::string> non_blank(const std::map<std::string, std::string>& strings, const char* key) {
  auto it = strings.find(key);
  if (it == strings.end() || text::is_blank(it->second)) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> version_info_display_name(std::string_view path) {
  auto strings = pe::read_version_strings(local_path(path));
  if (!strings) return std::nullopt;
  auto chosen = non_blank(*strings, "FileDescription");
  if (!chosen) chosen = non_blank(*strings, "ProductName");
  if (!chosen) return std::nullopt;
  std::string_view name = *chosen;
  // Keeps the text before the first " - ": "Text Editor - Tools" gives "Text Editor"; with no
  // match find returns npos and the whole name is kept.
  name = name.substr(0, name.find(" - "));
  return std::string(text::trim(name));
}

std::optional<history::AppInfo> resolve_app_info(std::string_view name_or_path) {
  const std::string_view input = text::trim(name_or_path);
  if (input.empty()) return std::nullopt;
  history::AppInfo info;
  info.process_name = text::to_lower(history::path_file_name(input));
  std::error_code ec;
  const std::filesystem::path file = local_path(input);
  // The error_code overload keeps exists from throwing; any error is handled like a missing file.
  if (!looks_like_path(input) || !std::filesystem::exists(file, ec) || ec) {
    info.display_name = history::display_name_from_exe(info.process_name);
    return info;
  }
  auto named = version_info_display_name(input);
  info.display_name = named ? *named : history::display_name_from_exe(info.process_name);
  // The icon is optional: a failed read or PNG encoding leaves icon_png as default-built and the
  // info is still returned.
  if (auto icon = pe::read_icon(file, kIconSize)) {
    if (auto encoded = png::encode(icon->width, icon->height, icon->pixels)) info.icon_png = std::move(*encoded);
  }
  return info;
}

std::optional<history::AppInfo> ExecutableAppResolver::resolve_app_info(std::string_view name_or_path) {
  return delivery::resolve_app_info(name_or_path);
}

}  // namespace dikto::delivery
