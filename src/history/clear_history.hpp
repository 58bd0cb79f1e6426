#pragma once
// Deleting the whole dictation history at the user's request: every history
// entry with its vector row, then the recordings folder. Notes, tasks and
// snippets stay.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.hpp"
#include "platform/event_sink.hpp"

namespace dikto::history {

inline constexpr std::string_view kHistoryClearedEvent = "history-cleared";

// In the configuration folder `dir`. Both deletions form one transaction: when any database step fails nothing
// is deleted, the recordings stay and no event is sent. When removing the
// recordings fails (after the commit) the error is returned and no event is
// sent. On success every window gets `history-cleared` with a null payload
// (a failure to emit is ignored).
Status clear_history(const std::filesystem::path& dir, platform::EventSink& events);

// The same, with the removal of the recordings given by the caller.
Status clear_history(const std::filesystem::path& dir, platform::EventSink& events,
                     const std::function<Status()>& delete_recordings);

}  // namespace dikto::history
