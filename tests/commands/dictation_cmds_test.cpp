// The dictation commands through the bridge.

#include <gtest/gtest.h>

#include "harness.hpp"
#include "session/dictation_session.hpp"
#include "state/app_state.hpp"

namespace dikto::commands::testing {
namespace {

// A set holding only the dictation commands, so the harness dispatches nothing else.
CommandSet dictation_commands() {
  CommandSet set;
  register_dictation_commands(set);
  return set;
}

TEST(DictationCommands, WithoutTheSessionTheyAnswerThatDictationIsNotAvailable) {
  Harness h(dictation_commands());
  for (const char* name : {"ui_toggle_dictation", "cancel_transcription", "retranscribe_last"}) {
    // With no dictation session installed, every dictation command answers the same error.
    EXPECT_EQ(h.call(name), error("Dictation is not available")) << name;
  }
}

TEST(DictationCommands, TheSessionAnswersThem) {
  Harness h(dictation_commands());
  auto services = std::make_shared<session::SessionServices>();
  // The session gets default services; only its checks and the cancellation are exercised.
  h.t.state->dictation.install(std::make_shared<session::DictationSession>(h.t.state, services));
  EXPECT_EQ(h.call("retranscribe_last"), error("No recording to transcribe again"));
  *h.t.state->audio_state->lock_blocking() = state::AudioState::Processing;
  // While audio is Processing, a retranscription is refused before the missing recording is
  // considered.
  EXPECT_EQ(h.call("retranscribe_last"), error("Already processing"));
  EXPECT_EQ(h.call("ui_toggle_dictation"), ok("null"));
  // The token is copied before cancelling, so the test can check that the token of the running
  // work was the one cancelled.
  const CancellationToken run = *h.t.state->processing_cancel->read_blocking();
  EXPECT_EQ(h.call("cancel_transcription"), ok("null"));
  EXPECT_TRUE(run.is_cancelled());
  // Cancelling leaves the audio state at Processing; the command does not reset it.
  EXPECT_EQ(*h.t.state->audio_state->lock_blocking(), state::AudioState::Processing);
}

}  // namespace
}  // namespace dikto::commands::testing
