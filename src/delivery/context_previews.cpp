/*
 * Gets the overlay's view of the context a dictation will read from the settings store, the cached
 * external application, the clipboard and the selection captured at dictation start.
 * get_context_previews copies the config under the settings lock and resolves the active mode. It
 * returns an empty record when the mode reads no context or the cached application matches a
 * sensitive-app pattern; otherwise it fills each preview and clears the ones the mode's switches
 * turn off. build_context_preview needs only settings and an application name, and turns the same
 * switches into source names and one label.
 */
#include "delivery/context_previews.hpp"

#include <nlohmann/json.hpp>

#include "config/effective.hpp"
#include "config/privacy.hpp"
#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "delivery/context.hpp"
#include "delivery/context_capture.hpp"

namespace dikto::delivery {
namespace {

// Built once on first use and shared by every serialization; the field order here is the order of
// the keys in the written JSON.
const json::RecordDef<ContextPreviews>& context_previews_def() {
  using R = ContextPreviews;
  using OptStr = json::OptionalCodec<json::StringCodec>;
  static const json::RecordDef<R> def{"ContextPreviews", {
      json::field<&R::app_label, OptStr>("appLabel"),
      json::field<&R::clipboard_preview, OptStr>("clipboardPreview"),
      json::field<&R::selection_preview, OptStr>("selectionPreview"),
  }};
  return def;
}

// Both flags must be set; either one off makes both preview functions return their empty defaults.
bool reads_context(const config::DictationMode& mode) { return mode.improve_enabled && mode.context.enabled; }

}  // namespace

std::string context_previews_json(const ContextPreviews& p) {
  return json::write_text<json::RecordCodec<ContextPreviews, &context_previews_def>>(p, json::Layout::Compact);
}

boost::asio::awaitable<ContextPreviews> get_context_previews(PreviewState& state) {
  // The config is copied out and the lock is dropped at the end of the block, so the cache refresh
  // and clipboard read below never hold the settings store.
  config::AppConfig settings;
  {
    auto store = co_await state.settings.lock();
    settings = store->config;
  }
  const config::DictationMode mode = config::resolve_active_mode(settings);
  if (!reads_context(mode)) co_return ContextPreviews{};

  // Refreshing first makes the label follow the current foreground; when this program is in front,
  // refresh_cache leaves the cache untouched and the last recorded external application is used.
  refresh_cache(state.external);
  const std::optional<state::ExternalApp> app = cached_external_app(state.external);
  const config::PrivacyConfig& privacy = settings.privacy;
  // A sensitive match hides all three previews, clipboard and selection included; the check
  // applies only with detection on and at least one pattern.
  if (app && privacy.sensitive_app_detection && !privacy.sensitive_app_patterns.empty() &&
      config::privacy::matches_sensitive_app(privacy.sensitive_app_patterns, app->process_name, app->window_title)) {
    co_return ContextPreviews{};
  }
  ContextPreviews previews;
  // Label and clipboard are filled unconditionally and cleared below by the mode's switches, so
  // the clipboard is read even when read_clipboard is off and only its result is dropped.
  if (app) previews.app_label = app_window_label(app->process_name, app->window_title);
  previews.clipboard_preview = read_clipboard_text(state.clipboard, kPreviewChars);
  // Only depth off hides the label; label, focused and extended all keep it.
  if (effective_app_depth(mode.context) == config::AppContentDepth::off) previews.app_label.reset();
  if (!mode.context.read_clipboard) previews.clipboard_preview.reset();
  {
    // The selection comes from what was captured at dictation start, not from a new read; blank
    // text gives no preview, and trimmed text is cut to 100 characters.
    auto selection = co_await state.captured_selection.lock();
    if (mode.context.read_selection && *selection && !text::is_blank(**selection)) {
      previews.selection_preview = truncate_chars(text::trim(**selection), kPreviewChars);
    }
  }
  co_return previews;
}

std::string context_platform_support() {
  // ordered_json keeps insertion order, so the dumped string lists the members as written here,
  // whatever the settings.
  nlohmann::ordered_json out;
  out["readApp"] = "partial";
  out["readClipboard"] = "supported";
  out["readSelection"] = "partial";
  out["includeSystemInfo"] = "supported";
  out["readAppTiming"] = "Read when you finish speaking";
  out["readClipboardTiming"] = "Read when you start speaking";
  out["readSelectionTiming"] = "Read when you start speaking";
  out["includeSystemInfoTiming"] = "Read when you finish speaking";
  out["selectionPlatformNote"] = "Unavailable in terminals or administrator windows.";
  out["appContentDepthNote"] = "Some apps share only the window title.";
  return out.dump();
}

ContextPreview build_context_preview(const config::AppConfig& settings, const std::optional<std::string>& app_name) {
  const config::DictationMode mode = config::resolve_active_mode(settings);
  if (!reads_context(mode)) return {};
  const config::ModeContextConfig& c = mode.context;
  ContextPreview preview;
  // app_source records whether the depth names the application; every depth except off adds
  // exactly one source entry.
  bool app_source = true;
  switch (effective_app_depth(c)) {
    case config::AppContentDepth::off: app_source = false; break;
    case config::AppContentDepth::label: preview.sources.emplace_back("app"); break;
    case config::AppContentDepth::focused: preview.sources.emplace_back("app + field"); break;
    case config::AppContentDepth::extended: preview.sources.emplace_back("app + field (extended)"); break;
  }
  if (c.read_clipboard) preview.sources.emplace_back("clipboard");
  if (c.read_selection) preview.sources.emplace_back("selection");
  if (c.include_system_info) preview.sources.emplace_back("system");
  // Empty only when depth is off and clipboard, selection and system info are all off, giving the
  // inactive default.
  if (preview.sources.empty()) return {};
  // For example, depth off with only the clipboard on gives "Clipboard context", while depth off
  // with the selection on, or with only system info on, gives "Context active".
  if (app_source) {
    preview.label = "Reading " + app_window_label(app_name, std::nullopt);
  } else if (c.read_selection || !c.read_clipboard) {
    preview.label = "Context active";
  } else {
    preview.label = "Clipboard context";
  }
  preview.active = true;
  return preview;
}

}  // namespace dikto::delivery
