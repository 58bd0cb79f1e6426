// The commands that read, choose, edit and inspect modes and maintain the
// built-in ones.

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/all_commands.hpp"
#include "commands/reply_payloads.hpp"
#include "config/codec/records.hpp"
#include "config/effective.hpp"
#include "modes/effective_stack.hpp"
#include "modes/auto_activation.hpp"
#include "modes/mode_editing.hpp"
#include "modes/mode_selection.hpp"
#include "state/app_state.hpp"
#include "state/settings_access.hpp"

namespace dikto::commands {
namespace {

using ModeArg = config::DictationModeCodec;
using ModeIdsArg = json::ListCodec<json::StringCodec>;

// Folds two failure points, resolving the mode and serialising it, into one Result. Either error
// passes through unchanged, and success is the serialised body wrapped as JsonText.
Result<JsonText> mode_reply(Result<config::DictationMode> mode) {
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto body = serialize_dictation_mode_response(std::move(*mode));
  if (!body) return std::unexpected(std::move(body.error()));
  return JsonText{std::move(*body)};
}

// A copy of the settings, the lock released at once.
boost::asio::awaitable<config::AppConfig> settings_copy(state::AppState& state) {
  // The lock guard lives only until the clone is returned. Callers then compute on a private
  // snapshot without holding the config lock, and changes made after the copy are not seen in it.
  auto store = co_await state.config->lock();
  co_return config::clone_app_config(store->config);
}

}  // namespace

// Read-only commands (active mode, effective stack, stack health) work on settings_copy. Editing
// commands go through state::settings_access(state), and the selection commands take the whole
// state.
void register_mode_commands(CommandSet& set) {
  set.async("get_active_mode", args(arg::state()),
            [](state::AppState& state) -> boost::asio::awaitable<Result<JsonText>> {
              // Resolving the active mode can fail, and mode_reply turns that failure into the
              // reply's error.
              const config::AppConfig settings = co_await settings_copy(state);
              co_return mode_reply(config::resolve_active_mode(settings));
            });
  // set_active_mode, cycle_mode and toggle_polish_from_overlay reply with whatever the modes
  // functions return, without further wrapping.
  set.async("set_active_mode", args(arg::state(), arg::text("modeId")),
            [](state::AppState& state, std::string mode_id) {
              return modes::set_active_mode(state, std::move(mode_id));
            });
  set.async("cycle_mode", args(arg::state()), [](state::AppState& state) { return modes::cycle_mode(state); });
  set.async("toggle_polish_from_overlay", args(arg::state()),
            [](state::AppState& state) { return modes::toggle_polish_from_overlay(state); });
  set.async("get_effective_stack", args(arg::state(), arg::text("modeId")),
            [](state::AppState& state, std::string mode_id) -> boost::asio::awaitable<Result<modes::EffectiveStack>> {
              // The copy is held in the coroutine frame for the whole effective_stack call, which
              // receives mode_id as a plain lvalue.
              const config::AppConfig settings = co_await settings_copy(state);
              co_return modes::effective_stack(settings, mode_id);
            });
  set.async("get_modes_stack_health", args(arg::state()),
            [](state::AppState& state) -> boost::asio::awaitable<std::vector<modes::ModeStackHealth>> {
              const config::AppConfig settings = co_await settings_copy(state);
              // Health is judged from the settings copy together with the local data folder, for
              // every mode.
              co_return modes::all_modes_stack_health(settings, state.local_data_dir);
            });
  // Needs no state: the prompt is looked up by id alone, and a failure comes from
  // builtin_mode_prompt_for.
  set.async("get_builtin_mode_prompt", args(arg::text("modeId")),
            [](std::string mode_id) -> boost::asio::awaitable<Result<std::string>> {
              co_return modes::builtin_mode_prompt_for(mode_id);
            });
  set.async("create_mode", args(arg::state(), arg::value<ModeArg>("mode")),
            [](state::AppState& state, config::DictationMode mode) -> boost::asio::awaitable<Result<JsonText>> {
              // The created mode is serialised through mode_reply, while update_mode below replies
              // with modes::update_mode's own result.
              co_return mode_reply(co_await modes::create_mode(state::settings_access(state), std::move(mode)));
            });
  set.async("update_mode", args(arg::state(), arg::value<ModeArg>("mode")),
            [](state::AppState& state, config::DictationMode mode) {
              return modes::update_mode(state::settings_access(state), std::move(mode));
            });
  set.async("delete_mode", args(arg::state(), arg::text("modeId")), [](state::AppState& state, std::string mode_id) {
    // The callback clears the state's auto-activation restore. When, or whether, it is invoked is
    // up to modes::delete_mode.
    return modes::delete_mode(state::settings_access(state), std::move(mode_id),
                              [&state] { modes::clear_auto_activate_restore(state); });
  });
  set.async("reset_mode_prompt", args(arg::state(), arg::text("modeId")),
            [](state::AppState& state, std::string mode_id) -> boost::asio::awaitable<Result<JsonText>> {
              co_return mode_reply(co_await modes::reset_mode_prompt(state::settings_access(state), std::move(mode_id)));
            });
  // Given the config store itself rather than a settings copy or the settings access.
  set.async("list_missing_builtin_modes", args(arg::state()),
            [](state::AppState& state) { return modes::list_missing_builtin_modes(*state.config); });
  set.async("restore_missing_builtin_modes", args(arg::state(), arg::value<ModeIdsArg>("modeIds")),
            [](state::AppState& state, std::vector<std::string> mode_ids) -> boost::asio::awaitable<Result<JsonText>> {
              auto restored =
                  co_await modes::restore_missing_builtin_modes(state::settings_access(state), std::move(mode_ids));
              if (!restored) co_return std::unexpected(std::move(restored.error()));
              // The restored modes are written as one compact JSON list with the same codec that
              // reads the "mode" argument.
              co_return JsonText{json::write_text<json::ListCodec<ModeArg>>(*restored, json::Layout::Compact)};
            });
}

}  // namespace dikto::commands
