// The dictation-history commands.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/all_commands.hpp"
#include "commands/save_dialog.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "history/clear_history.hpp"
#include "history/history_list.hpp"
#include "history/recording.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

// Shared by get_history and search_history: an error passes through unchanged, and otherwise the
// list becomes JSON.
Result<JsonText> history_reply(Result<std::vector<history::HistoryEntry>> entries) {
  if (!entries) return std::unexpected(std::move(entries.error()));
  return JsonText{history::history_list_json(*entries)};
}

// The recording of an entry as WAV bytes.
Result<RawBytes> recording_wav(const std::filesystem::path& config_dir, const std::string& entry_id) {
  auto wav = history::recording::load_recording_wav(config_dir, entry_id);
  if (!wav) return std::unexpected(std::move(wav.error()));
  // A missing recording is an error, not an empty byte list.
  if (!*wav) return fail("No recording for this entry");
  // Copies the WAV bytes into a fresh vector for the raw reply.
  return RawBytes{std::vector<std::uint8_t>((*wav)->begin(), (*wav)->end())};
}

// The page's own export text (JSON or Markdown), written byte for byte to the
// file the user picks. The format only chooses the extension and the filter.
Status save_history_export_to_file(const state::AppState& state, const std::string& contents, std::string_view format) {
  // The format is trimmed and lowercased, so " JSON " and "MD" are accepted. Any other value fails
  // before a dialog opens.
  const std::string kind = text::to_ascii_lower(text::trim(format));
  platform::SaveDialogRequest request;
  if (kind == "json") {
    request = {"", "JSON", "json"};
  } else if (kind == "markdown" || kind == "md") {
    request = {"", "Markdown", "md"};
  } else {
    return fail("Unknown export format");
  }
  // Filled in after the format is chosen, for example "dikto-history-<stamp>.md" for Markdown.
  request.suggested_name = "dikto-history-" + file_name_stamp() + "." + request.extension;
  auto target = ask_save_path(*state.app, request);
  // An error from the dialog is returned and nothing is written.
  if (!target) return std::unexpected(std::move(target.error()));
  // The contents are written unchanged, and the format is never checked against them.
  return files::write_synced(*target, contents);
}

}  // namespace

void register_history_commands(CommandSet& set) {
  using U32 = json::IntCodec<std::uint32_t>;
  // limit and offset are optional unsigned 32-bit values. An absent one reaches get_history as an
  // empty optional.
  set.async("get_history", args(arg::state(), arg::optional_value<U32>("limit"), arg::optional_value<U32>("offset")),
            [](state::AppState& state, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
              return history_reply(history::get_history(state.config_dir, limit, offset));
            });
  set.async("search_history", args(arg::state(), arg::text("query")), [](state::AppState& state, std::string query) {
    return history_reply(history::search_history(state.config_dir, query));
  });
  set.async("get_recording", args(arg::state(), arg::text("entryId")), [](state::AppState& state, std::string id) {
    return recording_wav(state.config_dir, id);
  });
  // The clear receives the app as well as the config folder.
  set.async("clear_history", args(arg::state()),
            [](state::AppState& state) { return history::clear_history(state.config_dir, *state.app); });
  set.async("save_history_export_to_file", args(arg::state(), arg::text("contents"), arg::text("format")),
            [](state::AppState& state, std::string contents, std::string format) {
              return save_history_export_to_file(state, contents, format);
            });
}

}  // namespace dikto::commands
