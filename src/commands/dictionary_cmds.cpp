// The dictionary commands and the check of a replacement rule's pattern.

#include "commands/all_commands.hpp"
#include "modes/dictionary.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {

// All five commands are synchronous, matching their kind in the command table. The three writes go
// to state.config_dir and take the system clock from the call. validate_replacement_pattern needs
// no state, only the pattern and the front end's isRegex flag.
void register_dictionary_commands(CommandSet& set) {
  set.sync("get_dictionary_entries", args(arg::state()), [](state::AppState& state) -> Result<JsonText> {
    auto entries = modes::get_dictionary_entries(state.config_dir);
    // A read error is returned as is. Otherwise the history JSON helper serialises the entries.
    if (!entries) return std::unexpected(std::move(entries.error()));
    return JsonText{history::dictionary_entries_json(*entries)};
  });
  set.sync("add_dictionary_entry", args(arg::state(), arg::text("term")), [](state::AppState& state, std::string term) {
    return modes::add_dictionary_entry(state.config_dir, term, time::system_clock());
  });
  set.sync("update_dictionary_entry", args(arg::state(), arg::text("id"), arg::text("term")),
           [](state::AppState& state, std::string id, std::string term) {
             return modes::update_dictionary_entry(state.config_dir, id, term, time::system_clock());
           });
  set.sync("delete_dictionary_entry", args(arg::state(), arg::text("id")), [](state::AppState& state, std::string id) {
    return modes::delete_dictionary_entry(state.config_dir, id, time::system_clock());
  });
  set.sync("validate_replacement_pattern", args(arg::text("pattern"), arg::boolean("isRegex")),
           [](std::string pattern, bool is_regex) { return modes::validate_replacement_pattern(pattern, is_regex); });
}

}  // namespace dikto::commands
