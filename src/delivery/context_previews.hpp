#pragma once
// What the overlay tells about the context a dictation will read: previews of
// the application, the clipboard and the selection, the fixed description of
// what this platform can read, and the summary put into the overlay state.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "config/store.hpp"
#include "core/async/mutex.hpp"
#include "delivery/external_foreground.hpp"
#include "platform/clipboard.hpp"

namespace dikto::delivery {

inline constexpr std::size_t kPreviewChars = 100;

struct ContextPreviews {
  std::optional<std::string> app_label;
  std::optional<std::string> clipboard_preview;
  std::optional<std::string> selection_preview;
  friend bool operator==(const ContextPreviews&, const ContextPreviews&) = default;
};
// {"appLabel": ..., "clipboardPreview": ..., "selectionPreview": ...}, null for absent.
std::string context_previews_json(const ContextPreviews& previews);

// The state get_context_previews reads.
struct PreviewState {
  async::AsyncMutex<config::ConfigStore>& settings;
  ExternalForeground& external;
  platform::Clipboard& clipboard;
  // The selection captured when the current dictation started.
  async::AsyncMutex<std::optional<std::string>>& captured_selection;
};
boost::asio::awaitable<ContextPreviews> get_context_previews(PreviewState& state);

// The reply of context_platform_support (ten fixed members).
std::string context_platform_support();

struct ContextPreview {
  std::optional<std::string> label;
  bool active = false;
  std::vector<std::string> sources;
  friend bool operator==(const ContextPreview&, const ContextPreview&) = default;
};
// The summary of the active mode's context for a dictation into app_name.
ContextPreview build_context_preview(const config::AppConfig& settings, const std::optional<std::string>& app_name);

}  // namespace dikto::delivery
