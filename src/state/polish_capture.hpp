#pragma once
// One language-model polish as the diagnostics capture keeps it: the mode,
// the times, the transcript, the context, both requests with their replies
// and the delivered text. The processing task fills it; the capture writer is
// installed in the application state's `polish_capture` slot.

#include "core/result.hpp"
#include "diagnostics/polish_capture_session.hpp"

namespace dikto::state {

using diagnostics::PolishCaptureSession;

// Appends one capture line; an error is the writer's message.
class PolishCaptureSink {
 public:
  virtual ~PolishCaptureSink() = default;
  virtual Status write_llm_polish_session(const PolishCaptureSession& session) = 0;
};

}  // namespace dikto::state
