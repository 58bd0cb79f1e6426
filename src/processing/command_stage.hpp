#pragma once
// The routes of an utterance that is not plain dictation: a voice command
// (its context, its run against the dictation's cancel, its entry, then its
// text pasted, its answer opened for review, or nothing more), a capture
// phrase (a note, a search, a link, a copy), the Ask command's clipboard
// link, the refinement of an open review, and the voice edit of the
// selection.
//
// Each answers what the task's end shows: none when nothing was completed
// (the overlay already says why, or the run was cancelled), else the number
// of words this run delivered into the target (0: none, such as after a
// capture).

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "processing/process_dictation.hpp"
#include "processing/result_delivery.hpp"
#include "processing/routing.hpp"

namespace dikto::processing {

using Completed = std::optional<std::uint32_t>;

boost::asio::awaitable<Completed> run_voice_command_route(std::shared_ptr<state::AppState> app,
                                                          std::shared_ptr<ProcessingDeps> deps,
                                                          const state::ProcessingJob& job, const Routing& routing,
                                                          const SpeechFacts& speech);

boost::asio::awaitable<Completed> run_capture_route(std::shared_ptr<state::AppState> app,
                                                    std::shared_ptr<ProcessingDeps> deps,
                                                    const state::ProcessingJob& job, const Routing& routing,
                                                    const SpeechFacts& speech);

// The refusals come first (a sensitive target; no language model).
boost::asio::awaitable<Completed> run_refinement_route(std::shared_ptr<state::AppState> app,
                                                       std::shared_ptr<ProcessingDeps> deps,
                                                       const state::ProcessingJob& job, const Routing& routing,
                                                       const SpeechFacts& speech);

// The refusals come first (a sensitive target; no selection; no language
// model for the active mode).
boost::asio::awaitable<Completed> run_voice_edit_route(std::shared_ptr<state::AppState> app,
                                                       std::shared_ptr<ProcessingDeps> deps,
                                                       const state::ProcessingJob& job, const Routing& routing,
                                                       const SpeechFacts& speech);

}  // namespace dikto::processing
