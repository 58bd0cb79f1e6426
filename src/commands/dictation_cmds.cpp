// The dictation commands, answered by the session installed in the state.

#include <boost/asio/awaitable.hpp>

#include "commands/all_commands.hpp"
#include "session/dictation_actions.hpp"
#include "state/app_state.hpp"

namespace dikto::commands {
namespace {

namespace asio = boost::asio;

// Bundles the two owning pointers that every session action below takes.
struct SessionHandles {
  session::StatePtr state;
  session::ServicesPtr services;
};

// Fails with "Dictation is not available" when no session is installed. The state pointer is taken
// from state.app so that the actions get an owning one.
Result<SessionHandles> session_of(state::AppState& state) {
  auto installed = session::installed_session(state);
  if (!installed) return fail("Dictation is not available");
  return SessionHandles{state::app_state(state.app), installed->services()};
}

asio::awaitable<Status> toggle(state::AppState& state) {
  auto handles = session_of(state);
  if (!handles) co_return std::unexpected(handles.error());
  // The toggle's own outcome is not inspected: the command reports ok once the toggle completes,
  // and cancel does the same.
  co_await session::ui_toggle_dictation(handles->state, handles->services);
  co_return ok();
}

asio::awaitable<Status> cancel(state::AppState& state) {
  auto handles = session_of(state);
  if (!handles) co_return std::unexpected(handles.error());
  co_await session::cancel_transcription(handles->state, handles->services);
  co_return ok();
}

asio::awaitable<Status> retranscribe(state::AppState& state) {
  auto handles = session_of(state);
  if (!handles) co_return std::unexpected(handles.error());
  // Unlike toggle and cancel, the session's result is passed through as the reply.
  co_return co_await session::retranscribe_last(handles->state, handles->services);
}

}  // namespace

void register_dictation_commands(CommandSet& set) {
  set.async("ui_toggle_dictation", args(arg::state()), toggle);
  set.async("cancel_transcription", args(arg::state()), cancel);
  set.async("retranscribe_last", args(arg::state()), retranscribe);
}

}  // namespace dikto::commands
