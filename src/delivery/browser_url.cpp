/*
 * Reads the URL a browser window shows by walking its UI Automation tree to the address bar, and
 * reduces addresses to host names. capture_browser_url filters by process name, serves a fresh
 * cached result for the same window, and otherwise runs read_address_bar_url on a detached thread
 * while waiting on a timed one-shot channel, so a stalled accessibility call costs the caller at
 * most the wait limit. Found addresses refresh the shared cache under its mutex.
 */
#include "delivery/browser_url.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "core/async/timed_oneshot.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/url_host.hpp"

namespace dikto::delivery {
namespace {

using platform::UiAutomation;
using platform::UiElement;

constexpr std::string_view kTarget = "dikto_voice::browser_url";

// Exact lower-cased names, checked before the substring test against kBrowserFragments.
constexpr std::array<std::string_view, 41> kBrowserNames = {
    "chrome.exe",    "chrome",      "msedge.exe",   "msedge",        "firefox.exe",
    "firefox",       "brave.exe",   "brave",        "safari",        "com.apple.safari",
    "opera.exe",     "opera",       "opera_gx.exe", "opera_gx",      "launcher.exe",
    "vivaldi.exe",   "vivaldi",     "arc.exe",      "arc",           "company.thebrowser.arc",
    "chromium.exe",  "chromium",    "tor.exe",      "tor",           "tor-browser.exe",
    "librewolf.exe", "librewolf",   "waterfox.exe", "waterfox",      "zen.exe",
    "zen",           "duckduckgo.exe", "duckduckgo", "yandex.exe",   "yandex",
    "maxthon.exe",   "maxthon",     "palemoon.exe", "palemoon",      "epic.exe",
    "epic",
};
constexpr std::array<std::string_view, 16> kBrowserFragments = {
    "chrome", "chromium", "edge",       "firefox", "brave",   "safari", "opera",   "vivaldi",
    "arc",    "tor",      "librewolf",  "waterfox", "duckduckgo", "yandex", "maxthon", "palemoon",
};
constexpr std::array<std::string_view, 3> kAddressBarIds = {"omnibox", "address-edit-box", "urlbar-input"};
constexpr std::string_view kAddressBarClass = "OmniboxViewG";
constexpr std::array<std::string_view, 4> kAddressBarNames = {
    "Address bar", "Address and search bar", "Search or enter address", "Search with Google or enter address"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

struct Walk {
  UiAutomation& ua;
  std::size_t examined = 0;
  std::optional<std::string> address;

  // Stops once an address is found or after kAddressBarBudget elements, bounding the worker's time
  // on a large tree.
  bool done() const { return address.has_value() || examined >= kAddressBarBudget; }

  // Depth-first, pre-order. Every element counts against the budget, including page-content
  // elements whose subtrees are skipped, as the address bar lies outside the page.
  void visit(UiElement e) {
    if (done()) return;
    ++examined;
    const std::string cls = ua.class_name(e).value_or("");
    if (one_of(kBrowserContentClasses, cls)) return;
    const std::string id = ua.automation_id(e).value_or("");
    const std::string name = ua.name(e).value_or("");
    // An element becomes a candidate by automation id, window class or accessible name, and must
    // also expose a value pattern before its value is read.
    const bool candidate = one_of(kAddressBarIds, id) || cls == kAddressBarClass || one_of(kAddressBarNames, name);
    if (candidate && ua.has_value_pattern(e)) {
      if (auto value = ua.value(e)) {
        const std::string_view shown = text::trim(*value);
        // A value with neither '.' nor "localhost" is passed over, which skips an empty bar or
        // placeholder text; the walk then continues into that element's children.
        if (!shown.empty() && (shown.find('.') != std::string_view::npos ||
                               shown.find("localhost") != std::string_view::npos)) {
          address = std::string(shown);
          return;
        }
      }
    }
    auto child = ua.first_child(e);
    // A handle of 0 is treated like no child.
    while (child && *child != 0 && !done()) {
      visit(*child);
      child = ua.next_sibling(*child);
    }
  }
};

}  // namespace

bool is_browser_process(std::string_view process_name) {
  const std::string name = text::to_lower(process_name);
  if (one_of(kBrowserNames, name)) return true;
  for (std::string_view fragment : kBrowserFragments)
    if (name.find(fragment) != std::string::npos) return true;
  return false;
}

std::optional<std::string> read_address_bar_url(const platform::UiAutomationFactory& make_automation,
                                                platform::WindowHandle window) {
  // A null window is refused before any automation object is made.
  if (window == 0) return std::nullopt;
  // A new automation object is made on each call, on the thread that calls.
  auto ua = make_automation();
  if (!ua) return std::nullopt;
  auto root = (*ua)->element_from_window(window);
  if (!root) return std::nullopt;
  Walk walk{**ua};
  walk.visit(*root);
  return walk.address;
}

std::optional<std::string> capture_browser_url(const platform::UiAutomationFactory& make_automation,
                                               const std::shared_ptr<async::Waits>& waits,
                                               std::string_view process_name, platform::WindowHandle window,
                                               state::Guarded<state::BrowserUrlCache>& cache) {
  if (!is_browser_process(process_name)) return std::nullopt;
  if (window == 0) return std::nullopt;  // nothing to read: no thread, no cache
  {
    std::lock_guard lock(cache.mu);
    const state::BrowserUrlCache& c = cache.value;
    // A hit needs a stored URL, the same window, and an age below kBrowserUrlCacheMs by the waits
    // clock.
    if (c.url && c.window == window && waits->now_ms() - c.captured_at_ms < kBrowserUrlCacheMs) return c.url;
  }
  // The factory is copied into the worker and the thread detached, so when the read overruns the
  // deadline the caller returns while the worker finishes and sends into the channel on its own.
  auto [sender, receiver] = async::make_timed_oneshot<std::optional<std::string>>(waits);
  try {
    std::thread([sender = std::move(sender), make_automation, window]() mutable {
      sender.send(read_address_bar_url(make_automation, window));
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  auto read = receiver.receive_within(kBrowserUrlWaitMs);
  // An empty outer optional means no reply within kBrowserUrlWaitMs; a reply holding none means
  // the walk found no address.
  if (!read) {
    log::warn(kTarget, "browser_url: UIA URL capture timed out (300ms)");
    return std::nullopt;
  }
  // Only a found address updates the cache; a miss leaves any older entry in place.
  if (*read) {
    std::lock_guard lock(cache.mu);
    cache.value = {*read, waits->now_ms(), window};
  }
  return *read;
}

std::optional<std::string> normalize_url(std::string_view address) {
  const std::string_view trimmed = text::trim(address);
  if (trimmed.empty()) return std::nullopt;
  std::string url(trimmed);
  bool has_scheme = false;
  for (std::string_view scheme : {"http://", "https://", "file://", "ftp://"}) has_scheme |= url.starts_with(scheme);
  if (!has_scheme) url = "https://" + url;
  // A scheme is added when missing so special_url_host sees a full URL; when it yields a host,
  // that host is the answer.
  if (auto host = special_url_host(url)) return text::to_lower(*host);

  // Fallback on the trimmed text: drop through "://", cut at the first '/' and then at ':' for a
  // port, so "Example.COM:8080/a" gives "example.com". A dot is required, so a bare "localhost"
  // gives none here.
  std::string_view rest = trimmed;
  if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) rest.remove_prefix(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty() || rest.find('.') == std::string_view::npos) return std::nullopt;
  return text::to_lower(rest);
}

}  // namespace dikto::delivery
