#include "delivery/external_foreground.hpp"

#include "core/text.hpp"

namespace dikto::delivery {
namespace {

bool is_drive(std::string_view s) {
  return s.size() == 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

}  // namespace

std::optional<ProcessImage> process_image_for_window(platform::Foreground& foreground, platform::WindowHandle window) {
  const std::uint32_t pid = foreground.window_owner(window).process_id;
  if (pid == 0) return std::nullopt;
  auto raw = foreground.process_image_path(pid);
  if (!raw) return std::nullopt;
  std::string path = text::from_utf8_lossy(*raw);
  while (!path.empty() && path.back() == '\0') path.pop_back();
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || is_drive(name)) return std::nullopt;
  return ProcessImage{text::to_lower(name), std::move(path)};
}

}  // namespace dikto::delivery
