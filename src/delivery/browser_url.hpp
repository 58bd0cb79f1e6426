#pragma once
// The address a browser window shows, read from its address bar through the
// accessibility tree on a short-lived worker with a hard time limit and kept
// per window for a moment; and the host name of an address.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/waits.hpp"
#include "platform/ui_automation.hpp"
#include "state/delivery_records.hpp"

namespace dikto::delivery {

// Window classes of a browser's page content (not its address bar).
inline constexpr std::array<std::string_view, 2> kBrowserContentClasses = {"MozillaContentWindowClass",
                                                                           "Chrome_RenderWidgetHostHWND"};

inline constexpr std::uint64_t kBrowserUrlCacheMs = 750;
inline constexpr std::uint64_t kBrowserUrlWaitMs = 300;
inline constexpr std::size_t kAddressBarBudget = 120;

// By the lower-cased name: one of the known browsers, or a name containing a
// browser's name ("edgeview.exe"; also "editor.exe", through "tor").
bool is_browser_process(std::string_view process_name);

// The address shown by the browser window: from the cache when read for the
// same window less than 750 ms ago, else read within 300 ms.
std::optional<std::string> capture_browser_url(const platform::UiAutomationFactory& make_automation,
                                               const std::shared_ptr<async::Waits>& waits,
                                               std::string_view process_name, platform::WindowHandle window,
                                               state::Guarded<state::BrowserUrlCache>& cache);

// The address bar's text (as shown); blocking, for the worker thread.
std::optional<std::string> read_address_bar_url(const platform::UiAutomationFactory& make_automation,
                                                platform::WindowHandle window);

// The lower-cased host of an address as typed or shown ("Example.COM/a" ->
// "example.com"); none when it has none.
std::optional<std::string> normalize_url(std::string_view address);

}  // namespace dikto::delivery
