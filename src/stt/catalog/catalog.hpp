#pragma once
// The model-support catalog: the built-in description of every speech and
// language-model provider and its models (model_support.json, compiled into
// the program). It is parsed and checked once, on first use, and then shared
// read-only by every thread for the life of the process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::stt::catalog {

enum class Capability : std::uint8_t { STT, LLM };
enum class AuthStyle : std::uint8_t { BEARER, X_API_KEY, QUERY_PARAM };
enum class SupportLevel : std::uint8_t { first_class, experimental, retired, escape_hatch };
// How a recording is sent for transcription (the first three), or the request
// family of a language model (the last three, carried but not acted on).
enum class Strategy : std::uint8_t {
  whisper_pack,
  single_shot,
  single_shot_local,
  openai_chat,
  anthropic_messages,
  gemini_generate,
};

std::string_view capability_name(Capability value);
std::string_view auth_style_name(AuthStyle value);
std::string_view support_level_name(SupportLevel value);
std::string_view strategy_name(Strategy value);

struct SupportModel {
  std::string id;
  std::string name;
  Capability capability = Capability::STT;
  SupportLevel support = SupportLevel::first_class;
  std::optional<Strategy> strategy;
  bool is_default = false;
  bool tested = true;
  std::uint8_t speed_rating = 0;
  std::uint8_t quality_rating = 0;
  std::string cost_hint;
  std::string description;
  std::uint64_t size_mb = 0;
  std::optional<std::string> retire_to;
  std::optional<float> temperature;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> language_field;
  std::optional<std::string> response_format;
  std::optional<float> max_window_sec;
  std::optional<bool> pack_adjacent;
  std::optional<float> overlap_sec;
  std::optional<bool> keywords_from_dictionary;
  std::optional<bool> use_prompt_chain;
  std::optional<std::uint32_t> prompt_max_tokens;
  std::optional<std::uint64_t> max_file_bytes;
  std::optional<float> max_duration_sec;
};

struct SupportProvider {
  std::string id;
  std::string name;
  std::string icon;
  std::vector<Capability> capabilities;
  std::optional<AuthStyle> auth_style;
  std::string get_api_key_url;
  std::optional<std::string> chat_base;
  std::optional<Strategy> stt_fallback_strategy;
  std::optional<Strategy> llm_fallback_strategy;
  std::vector<std::string> omit_temperature_id_substrings;
  std::vector<SupportModel> models;
};

struct SupportFile {
  std::uint32_t schema_version = 0;
  std::optional<std::string> updated;
  std::vector<SupportProvider> providers;
};

// The process-wide catalog, loaded by the first call from any thread.
const SupportFile& support_catalog();

// Parses and checks the embedded document. A failed check is a defect of the
// build: the process ends with the check's message.
SupportFile load_catalog();

// The text of model_support.json as compiled into the program.
std::string_view embedded_catalog_text();

// Parses and checks a catalog document: the steps of load_catalog, with the
// failed check's message as the error instead of ending the process.
Result<SupportFile> parse_catalog(std::string_view text);

// Writes the message of a failed check and ends the process.
[[noreturn]] void catalog_defect(std::string_view message);

}  // namespace dikto::stt::catalog
