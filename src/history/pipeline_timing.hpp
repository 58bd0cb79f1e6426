#pragma once
// The per-dictation timing record, kept as compact JSON text in an entry's
// pipeline_timing, and the context-source record kept in context_sources.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_records.hpp"
#include "core/result.hpp"

namespace dikto::history::pipeline_timing {

enum class PolishOutcome : std::uint8_t { Kept, Error, MetaFallback, Truncated, Passthrough, NoProvider, Off };
enum class PolishRejectReason : std::uint8_t { ChatReply, ReplacedSpeech, InventedWrapper, AddedContent, Unknown };
enum class SttEditKind : std::uint8_t { Joined, PromptLeakRemoved, PressEnterStripped };

std::string_view name_of(PolishOutcome v);
std::string_view name_of(PolishRejectReason v);
std::string_view name_of(SttEditKind v);

// The engine or language model used. `model` is never blank; `cold` is only
// ever present as true (the engine had to be started for this dictation).
struct PipelineEngineSnap {
  std::string provider;
  std::optional<std::string> model;
  std::optional<bool> cold;

  // model trimmed, absent when absent or blank; cold present only when true.
  static PipelineEngineSnap make(std::string provider, std::optional<std::string_view> model, bool cold);

  friend bool operator==(const PipelineEngineSnap&, const PipelineEngineSnap&) = default;
};

struct PolishScoresSnap {
  float kept = 0;
  float added = 0;
  std::uint16_t spoken_words = 0;
  std::uint16_t added_words = 0;

  friend bool operator==(const PolishScoresSnap&, const PolishScoresSnap&) = default;
};

struct PipelineTiming {
  std::uint32_t v = 1;
  std::optional<std::uint32_t> mic_open_ms;
  std::optional<std::uint32_t> engine_ms;
  std::uint32_t stt_ms = 0;
  std::optional<std::uint32_t> context_ms;
  std::optional<std::uint32_t> llm_ms;
  std::optional<std::uint32_t> insert_ms;
  std::uint32_t total_ms = 0;
  PipelineEngineSnap stt;
  std::optional<PipelineEngineSnap> llm;
  std::optional<bool> llm_kept;
  std::optional<PolishOutcome> polish;
  std::optional<std::string> polish_error;
  std::vector<SttEditKind> stt_edits;
  std::optional<PolishScoresSnap> polish_scores;
  std::optional<PolishRejectReason> polish_reject;

  // Sets the duration (absent when 0) and recomputes total_ms.
  void set_mic_open_ms(std::uint32_t ms);
  void set_insert_ms(std::uint32_t ms);
  // total_ms = mic_open + engine + stt + context + llm + insert, saturating
  // at 4294967295, absent stages counting 0.
  void recompute_total();

  // Compact JSON: v, stt_ms, total_ms and stt always; durations only when
  // present and not 0; other optionals only when present; stt_edits only
  // when not empty.
  std::string serialize() const;

  friend bool operator==(const PipelineTiming&, const PipelineTiming&) = default;
};

// Reads stored text; blank or invalid text (any missing, repeated, mistyped
// or unknown value) gives none. Never reports an error.
std::optional<PipelineTiming> parse_pipeline_timing(std::string_view text);

// The speech engine used: a local engine's model defaults to "sensevoice";
// a cloud engine's blank model is absent.
PipelineEngineSnap stt_engine_snap(std::string provider, bool is_local, std::optional<std::string_view> local_model,
                                   std::optional<std::string_view> cloud_model, bool cold);

// "joined" for two or more non-blank replies; "prompt_leak_removed" when the
// joined replies differ from the trimmed transcript (only when there were
// replies); "press_enter_stripped" when the flag is set.
std::vector<SttEditKind> collect_stt_edits(const std::vector<std::string>& replies, std::string_view transcript,
                                           bool press_enter_stripped);

// Trimmed; more than 300 characters are cut to 300 plus U+2026.
std::string truncate_snapshot_text(std::string_view text);

// One context source: id ("app", "field", "clipboard", "selection", "system")
// and the text used.
struct ContextSourceSnap {
  std::string id;
  std::string text;

  friend bool operator==(const ContextSourceSnap&, const ContextSourceSnap&) = default;
};

// Compact JSON array of {"id":..,"text":..} objects.
std::string context_sources_json(const std::vector<ContextSourceSnap>& sources);
// Each item an object ("id" required, "text" defaulting to empty, other keys
// skipped) or an array of one or two strings.
Result<std::vector<ContextSourceSnap>> parse_context_sources(std::string_view text);

// The speech engine of the settings: local when the mode is Local or the
// provider is "local" in any case.
PipelineEngineSnap engine_snapshot(const config::STTConfig& settings, bool cold);

// The language-model stage of a dictation, for the timing record.
struct LlmStage {
  std::string provider;
  std::string model;
  std::uint32_t ms = 0;
};

// The compact JSON timing record of one dictation. `speech_ms` is the whole
// transcription time; the engine's start-up part of it (`engine_ms`, given
// when the engine reported one, even 0) marks the engine cold.
std::string pipeline_timing_json(const config::STTConfig& settings, std::uint32_t speech_ms,
                                 std::optional<std::uint32_t> engine_ms, std::optional<std::uint32_t> context_ms,
                                 const std::optional<LlmStage>& llm, std::optional<std::uint32_t> mic_open_ms);

}  // namespace dikto::history::pipeline_timing
