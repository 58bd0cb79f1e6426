#pragma once
// The tasks that the dictation hotkeys spawn: hold to dictate and voice edit
// (press, release, cancel), toggle dictation and Ask. Each turns one key event
// into at most one call of the dictation session (AppState::dictation) after
// checking the settings and the session state. Also the toggle decision and
// the Ask start step, which the front end's commands share.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hotkey/actions/services.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::hotkey::actions {

boost::asio::awaitable<void> hold_press_task(TaskContext context, std::shared_ptr<PressInstantCell> cell);
boost::asio::awaitable<void> hold_release_task(TaskContext context);
boost::asio::awaitable<void> hold_cancel_task(TaskContext context);
boost::asio::awaitable<void> voice_edit_press_task(TaskContext context, std::shared_ptr<PressInstantCell> cell);
boost::asio::awaitable<void> voice_edit_release_task(TaskContext context);
boost::asio::awaitable<void> voice_edit_cancel_task(TaskContext context);
boost::asio::awaitable<void> toggle_task(TaskContext context);
boost::asio::awaitable<void> ask_task(TaskContext context);

// The notice that dictation is switched off, for this mode (the overlay shows
// it once the first-run setup is complete).
void notify_dictation_off(state::AppState& state, std::string mode_id);

// By the dictation state: Idle starts, Starting and Recording stop,
// Processing only logs.
boost::asio::awaitable<void> toggle_dictation(std::shared_ptr<state::AppState> state);

// Starts an Ask dictation when dictation is on and the session is idle.
boost::asio::awaitable<void> start_ask_dictation(std::shared_ptr<state::AppState> state);

}  // namespace dikto::hotkey::actions
