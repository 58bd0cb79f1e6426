// The dictation-history commands.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/all_commands.hpp"
#include "history/clear_history.hpp"
#include "history/history_list.hpp"
#include "history/recording.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

Result<JsonText> history_reply(Result<std::vector<history::HistoryEntry>> entries) {
  if (!entries) return std::unexpected(std::move(entries.error()));
  return JsonText{history::history_list_json(*entries)};
}

// The recording of an entry as WAV bytes.
Result<RawBytes> recording_wav(const std::filesystem::path& config_dir, const std::string& entry_id) {
  auto wav = history::recording::load_recording_wav(config_dir, entry_id);
  if (!wav) return std::unexpected(std::move(wav.error()));
  if (!*wav) return fail("No recording for this entry");
  return RawBytes{std::vector<std::uint8_t>((*wav)->begin(), (*wav)->end())};
}

}  // namespace

void register_history_commands(CommandSet& set) {
  using U32 = json::IntCodec<std::uint32_t>;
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
  set.async("clear_history", args(arg::state()),
            [](state::AppState& state) { return history::clear_history(state.config_dir, *state.app); });
}

}  // namespace dikto::commands
