// The text delivery and context commands.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/all_commands.hpp"
#include "core/async/waits.hpp"
#include "delivery/context_previews.hpp"
#include "delivery/clipboard_actions.hpp"
#include "history/history_list.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

constexpr const char* kNoClipboard = "Failed to copy to clipboard: no clipboard is available";

Result<std::optional<std::string>> newest_history_text(const state::AppState& state) {
  auto entries = history::get_history(state.config_dir, 1, 0);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (entries->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(entries->front().text));
}

boost::asio::awaitable<JsonText> context_previews(state::AppState& state) {
  if (!state.foreground || !state.clipboard) {
    JsonText nothing{delivery::context_previews_json({})};
    co_return nothing;
  }
  delivery::ExternalForeground external{*state.foreground, async::real_waits(), *state.external_foreground};
  delivery::PreviewState previews{*state.config, external, *state.clipboard, *state.captured_selection};
  const delivery::ContextPreviews reply = co_await delivery::get_context_previews(previews);
  JsonText text{delivery::context_previews_json(reply)};
  co_return text;
}

}  // namespace

void register_delivery_commands(CommandSet& set) {
  set.async("copy_to_clipboard", args(arg::state(), arg::text("text")), [](state::AppState& state, std::string text) {
    if (!state.clipboard) return Status(fail(kNoClipboard));
    return delivery::copy_to_clipboard(*state.clipboard, text);
  });
  set.async("copy_last_transcription", args(arg::state()), [](state::AppState& state) -> Result<bool> {
    if (!state.clipboard) return fail(kNoClipboard);
    return delivery::copy_last_transcription(*state.clipboard, [&state] { return newest_history_text(state); });
  });
  set.async("get_context_previews", args(arg::state()), context_previews);
  set.async("context_platform_support", [] { return JsonText{delivery::context_platform_support()}; });
}

}  // namespace dikto::commands
