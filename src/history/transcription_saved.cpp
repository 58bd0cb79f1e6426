#include "history/transcription_saved.hpp"

#include "core/json/writer.hpp"

namespace dikto::history {

void write_transcription_saved_payload(std::string& out, const TranscriptionSavedPayload& payload) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("latency_ms");
  w.unsigned_integer(payload.latency_ms);
  w.key("words_count");
  w.unsigned_integer(payload.words_count);
  w.end_object();
}

}  // namespace dikto::history
