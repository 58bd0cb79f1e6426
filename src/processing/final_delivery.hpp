#pragma once
// The last stage of a plain dictation: the text goes into the window that had
// the focus when the dictation started, after the quick edits' keys and
// followed by Return when the speaker asked for it; or onto the clipboard
// with a notice when the window cannot take it; or into the Ask review when
// the dictation took a clipboard text. Keeps the record of the last delivered
// text. A blocked delivery sends no key at all.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "processing/formatting_stage.hpp"
#include "platform/keyboard.hpp"
#include "processing/process_dictation.hpp"
#include "state/delivery_records.hpp"

namespace dikto::processing {

// The focus preparation of the deps, else the state's own desktop.
std::shared_ptr<FocusPreparer> task_focus(std::shared_ptr<state::AppState> app, ProcessingDeps& deps);

// Records the text as the last one delivered (its length in characters first).
boost::asio::awaitable<void> remember_delivered(state::AppState& s, const std::string& text);

// The text waiting for a later paste (the earlier one is dropped). Callers
// pass a named record: one built inside the co_await expression is destroyed
// twice by g++ 12.
boost::asio::awaitable<void> store_pending(state::AppState& s, const state::PendingInjection& pending);

// Presses Return; a failure is logged ("Failed to inject Return: ").
void press_return_logged(const platform::KeySynthFactory& synth);

// True when the dictation's work is done (the success end), false when the
// text was left on the clipboard or nothing could be delivered (the overlay
// says which).
boost::asio::awaitable<bool> deliver_dictation(std::shared_ptr<state::AppState> app, ProcessingDeps& deps,
                                               const state::ProcessingJob& job, const FormattedText& formatted,
                                               bool press_enter_after);

}  // namespace dikto::processing
