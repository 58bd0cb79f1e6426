#pragma once
// The two hotkeys that change settings instead of dictating: the language
// toggle swaps the first two languages of the active mode, the mode cycle
// makes the next mode that can run the active one. Both save the settings,
// tell the front end and show a short message in the overlay; both do nothing
// while dictation is switched off.

#include <boost/asio/awaitable.hpp>

#include "hotkey/actions/services.hpp"

namespace dikto::hotkey::actions {

boost::asio::awaitable<void> language_toggle_task(TaskContext context);
boost::asio::awaitable<void> mode_cycle_task(TaskContext context);

}  // namespace dikto::hotkey::actions
