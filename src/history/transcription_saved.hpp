#pragma once
// The event sent to the front end after a dictation has been saved.

#include <cstdint>
#include <string>
#include <string_view>

namespace dikto::history {

inline constexpr std::string_view kTranscriptionSavedEvent = "transcription-saved";

struct TranscriptionSavedPayload {
  std::uint32_t latency_ms = 0;
  std::uint32_t words_count = 0;
};

// Appends {"latency_ms":<n>,"words_count":<n>} (compact) to `out`.
void write_transcription_saved_payload(std::string& out, const TranscriptionSavedPayload& payload);

}  // namespace dikto::history
