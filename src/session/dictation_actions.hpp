#pragma once
// The front end's dictation commands: toggle a dictation, cancel it (or the
// processing of the last one), and transcribe the last recording again.

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "session/dictation_session.hpp"

namespace dikto::session {

// Idle: starts; Starting or Recording: stops; Processing: does nothing.
boost::asio::awaitable<void> ui_toggle_dictation(StatePtr state, ServicesPtr services);
// Starting or Recording: cancels the dictation; otherwise cancels the
// processing run's token (Cancelling is shown only while Processing).
boost::asio::awaitable<void> cancel_transcription(StatePtr state, ServicesPtr services);
// Hands the last recording (else the newest history recording) to processing
// once more. Errors: "Already recording", "Already processing", "No recording
// to transcribe again".
boost::asio::awaitable<Status> retranscribe_last(StatePtr state, ServicesPtr services);

}  // namespace dikto::session
