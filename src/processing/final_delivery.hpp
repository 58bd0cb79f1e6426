#pragma once
// The last stage of a plain dictation: the text goes into the window that had
// the focus when the dictation started, after the quick edits' keys and
// followed by Return when the speaker asked for it; or onto the clipboard
// with a notice when the window cannot take it; or into the Ask review when
// the dictation took a clipboard text. Keeps the record of the last delivered
// text. A blocked delivery sends no key at all.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "processing/formatting_stage.hpp"
#include "processing/process_dictation.hpp"

namespace dikto::processing {

// True when the dictation's work is done (the success end), false when the
// text was left on the clipboard or nothing could be delivered (the overlay
// says which).
boost::asio::awaitable<bool> deliver_dictation(std::shared_ptr<state::AppState> app, ProcessingDeps& deps,
                                               const state::ProcessingJob& job, const FormattedText& formatted,
                                               bool press_enter_after);

}  // namespace dikto::processing
