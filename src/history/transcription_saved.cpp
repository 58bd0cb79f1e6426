/*
 * Writes the saved-dictation payload as compact JSON.
 */
#include "history/transcription_saved.hpp"

#include "core/json/record.hpp"

namespace dikto::history {

void write_transcription_saved_payload(std::string& out, const TranscriptionSavedPayload& payload) {
  using U32 = json::IntCodec<std::uint32_t>;
  // The record definition is built once, on first use, with both fields encoded as unsigned 32-bit
  // integers.
  static const json::RecordDef<TranscriptionSavedPayload> def{
      "TranscriptionSavedPayload",
      {json::field<&TranscriptionSavedPayload::latency_ms, U32>("latency_ms"),
       json::field<&TranscriptionSavedPayload::words_count, U32>("words_count")}};
  json::Writer w(out, json::Layout::Compact);
  json::write_record(w, payload, def);
}

}  // namespace dikto::history
