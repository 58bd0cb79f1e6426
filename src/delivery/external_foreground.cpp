/*
 * Finds the process and window behind the foreground and keeps a record of the last foreground
 * application that is not this program. refresh_cache reads the foreground application, finds a
 * live window for it through window_from_app_key, resolves the executable path and stores the
 * record with a monotonic timestamp under the cache mutex. window_from_app_key tries the recorded
 * key, then the foreground window, then a scored search of top-level windows. The other readers
 * take the mutex only to copy from the record, and cached_external_app never refreshes, so callers
 * that need fresh data call refresh_cache first.
 */
#include "delivery/external_foreground.hpp"

#include <charconv>
#include <cstdint>
#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::delivery {
namespace {

constexpr std::string_view kExternalForegroundTarget = "dikto_voice::external_foreground";
// This threshold only decides whether a warning is logged; age never stops a record from being
// returned.
constexpr std::uint64_t kStaleMs = 2000;
constexpr std::int64_t kMinArea = 400;
// Weights for the window search. The title-match bonus exceeds any screen-sized area, so a title
// match outranks every other window. The titled bonus only outweighs area differences under 10,000
// px²: a titled 120,000 px² window scores 130,000, which beats an untitled 125,000 px² window but
// loses to an untitled 140,000 px² one.
constexpr std::int64_t kTitleMatchBonus = 1'000'000'000;
constexpr std::int64_t kTitledBonus = 10'000;

// The hex prefix is checked before the plus sign, so "+0x1a" fails: base 10 stops at the 'x' and
// the end check rejects it. A "-", trailing text or an out-of-range value also give none.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  int base = 10;
  if (s.starts_with("0x") || s.starts_with("0X")) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool owned_by(platform::Foreground& foreground, platform::WindowHandle window, std::uint32_t pid) {
  // Handle 0 is never owned, so a zero key or a missing foreground window falls through to the
  // next choice.
  return window != 0 && foreground.window_owner(window).process_id == pid;
}

}  // namespace

std::optional<ProcessImage> process_image_for_window(platform::Foreground& foreground, platform::WindowHandle window) {
  const std::uint32_t pid = foreground.window_owner(window).process_id;
  if (pid == 0) return std::nullopt;
  auto raw = foreground.process_image_path(pid);
  if (!raw) return std::nullopt;
  std::string path = text::from_utf8_lossy(*raw);
  while (!path.empty() && path.back() == '\0') path.pop_back();
  auto name = config::privacy::image_file_name(path);
  if (!name) return std::nullopt;
  return ProcessImage{std::move(*name), std::move(path)};
}

std::optional<std::uint64_t> parse_window_key(std::string_view key) {
  key = text::trim(key);
  // Takes the text between the first '(' and the last ')', so "HWND( 0x10 )" gives 16; with no
  // pair in that order, such as ")x(", the whole trimmed key is parsed instead.
  const std::size_t open = key.find('(');
  const std::size_t close = key.rfind(')');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    return parse_number(text::trim(key.substr(open + 1, close - open - 1)));
  }
  return parse_number(key);
}

std::optional<platform::WindowHandle> window_from_app_key(platform::Foreground& foreground,
                                                          const config::privacy::ForegroundApp& app) {
  const std::uint32_t pid = app.process_id;
  if (pid == 0) return std::nullopt;
  // Each earlier choice is used only while the window still belongs to the recorded process, so a
  // handle now owned by another process is passed over.
  if (auto key = parse_window_key(app.window_key); key && owned_by(foreground, *key, pid)) return *key;
  if (const auto front = foreground.foreground_window(); owned_by(foreground, front, pid)) return front;

  const std::string wanted = text::to_lower(app.window_title);
  std::optional<platform::WindowHandle> best;
  std::int64_t best_score = 0;
  // Windows are scored in enumeration order; the first qualifying window is always taken because
  // best starts empty, and the strict '>' keeps the earliest of equal scores.
  for (const platform::WindowHandle w : foreground.top_level_windows()) {
    if (!foreground.is_visible(w) || !owned_by(foreground, w, pid)) continue;
    const auto rect = foreground.window_rect(w);
    if (!rect) continue;
    // Coordinates are widened to 64 bits before subtracting and multiplying; an inverted rectangle
    // clamps to zero area and is then dropped by the 400 px² minimum.
    const std::int64_t area = std::max<std::int64_t>(0, std::int64_t{rect->right} - rect->left) *
                              std::max<std::int64_t>(0, std::int64_t{rect->bottom} - rect->top);
    if (area < kMinArea) continue;
    const std::string title = foreground.window_title(w);
    std::int64_t score = area;
    // A case-insensitive substring test; an empty recorded title never earns the match bonus,
    // though such a window can still earn the titled bonus.
    if (!wanted.empty() && text::to_lower(title).find(wanted) != std::string::npos) {
      score += kTitleMatchBonus;
    } else if (!text::is_blank(title)) {
      score += kTitledBonus;
    }
    if (!best || score > best_score) {
      best = w;
      best_score = score;
    }
  }
  return best;
}

std::optional<platform::WindowHandle> foreground_has_app_window(platform::Foreground& foreground) {
  const auto app = config::privacy::foreground_app(foreground);
  if (!app) return std::nullopt;
  return window_from_app_key(foreground, *app);
}

std::optional<state::ExternalApp> refresh_cache(ExternalForeground& external) {
  const auto app = config::privacy::foreground_app(external.foreground);
  if (!app || text::is_blank(app->process_name)) return std::nullopt;
  state::ExternalApp current{app->process_name, app->window_title};
  // Returning before the write is what keeps the record pointing at the last other application
  // while one of this program's windows is in front.
  if (config::privacy::is_own_process(app->process_name)) return current;

  const auto window = window_from_app_key(external.foreground, *app);
  std::optional<std::string> exe_path;
  // A path carried by the foreground record wins; the lookup through the window runs only when
  // that path is missing or empty, and needs a window.
  if (app->exe_path && !app->exe_path->empty()) {
    exe_path = text::from_utf8_lossy(*app->exe_path);
  } else if (window) {
    if (auto image = process_image_for_window(external.foreground, *window)) exe_path = std::move(image->path);
  }
  // The record is built before locking, so the desktop queries above never run under the cache
  // mutex; the timestamp uses the same clock cached_external_app compares against.
  state::ExternalForegroundCache record{window, current, std::move(exe_path), external.waits.now_ms()};
  std::lock_guard lock(external.cache.mu);
  external.cache.value = std::move(record);
  return current;
}

std::optional<state::ExternalApp> current_external_app(ExternalForeground& external) {
  const auto current = refresh_cache(external);
  // When this program is in front, or no foreground application is found, the cached record stands
  // in; a cached blank name gives none.
  if (current && !config::privacy::is_own_process(current->process_name)) return current;
  std::lock_guard lock(external.cache.mu);
  const auto& cached = external.cache.value;
  if (cached && !text::is_blank(cached->app.process_name)) return cached->app;
  return std::nullopt;
}

std::optional<state::ExternalApp> cached_external_app(ExternalForeground& external) {
  std::lock_guard lock(external.cache.mu);
  const auto& cached = external.cache.value;
  if (!cached) return std::nullopt;
  const std::uint64_t now = external.waits.now_ms();
  // A timestamp ahead of now counts as age 0 instead of wrapping the unsigned subtraction.
  const std::uint64_t age = now > cached->captured_at_ms ? now - cached->captured_at_ms : 0;
  if (age > kStaleMs) log::warn(kExternalForegroundTarget, "External foreground cache is stale ({}s old)", age / 1000);
  if (text::is_blank(cached->app.process_name)) return std::nullopt;
  return cached->app;
}

std::optional<platform::WindowHandle> cached_window_for(ExternalForeground& external, std::string_view process_name) {
  std::lock_guard lock(external.cache.mu);
  const auto& cached = external.cache.value;
  // The name comparison is exact and case-sensitive; the returned window may itself be none when
  // no live window was found at refresh.
  if (cached && cached->app.process_name == process_name) return cached->window;
  return std::nullopt;
}

std::optional<state::ExternalForegroundCache> cached_record(ExternalForeground& external) {
  std::lock_guard lock(external.cache.mu);
  return external.cache.value;
}

}  // namespace dikto::delivery
