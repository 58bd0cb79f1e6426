/*
 * Holds every value one capture row records, in nested structs that mirror the nested objects of
 * the JSON row. Each struct compares member by member through its defaulted equality operator. An
 * optional member separates a value that was not captured, written as null, from one that is
 * empty.
 */
#pragma once
// One language-model polish as the capture keeps it: the mode, the times, the
// transcript, the context, both requests with their replies and the delivered
// text. The processing task fills it; diagnostics/polish_capture writes it.

#include <cstdint>
#include <optional>
#include <string>

namespace dikto::diagnostics {

struct PolishCaptureSession {
  // This matches kCaptureSchemaVersion. The serializer writes this field rather than the constant,
  // so a caller can change it.
  std::uint32_t schema_version = 1;
  std::string captured_at;  // RFC 3339
  struct Profile {
    std::string id;
    std::string name;
    bool improve_enabled = false;
    bool context_enabled = false;
    std::string app_content_depth;  // "off", "label", "focused", "extended"
    std::string ai_instructions;
    friend bool operator==(const Profile&, const Profile&) = default;
  } dictation_profile;
  struct Timing {
    // An unmeasured optional timing has no value. stt_ms and total_ms always hold a number, 0 by
    // default.
    std::optional<std::uint32_t> recording_duration_ms;
    std::uint32_t stt_ms = 0;
    std::optional<std::uint32_t> llm_ms;
    std::uint32_t total_ms = 0;
    friend bool operator==(const Timing&, const Timing&) = default;
  } timing;
  struct Stt {
    std::string provider;
    std::string model;
    std::string transcript;
    friend bool operator==(const Stt&, const Stt&) = default;
  } stt;
  struct Context {
    std::optional<std::string> app_name;
    std::optional<std::string> app_text;
    std::optional<std::string> field_text;
    std::optional<std::string> selected_text;
    std::optional<std::string> clipboard_text;
    std::optional<std::string> system_info;
    friend bool operator==(const Context&, const Context&) = default;
  } context;
  // This only declares the type; it is stored as Llm::retry. Nothing ties the value of used to
  // whether the two optional texts are set.
  struct Retry {
    bool used = false;
    std::optional<std::string> system_prompt;
    std::optional<std::string> response;
    friend bool operator==(const Retry&, const Retry&) = default;
  };
  struct Llm {
    std::string provider;
    std::string model;
    // These defaults match kCaptureTemperature and kCapturePromptStackVersion. The temperature is
    // held as a double but serialized as a float.
    double temperature = 0.2;
    std::string prompt_stack_version = "v8";
    std::string system_prompt;
    std::string user_message;
    std::optional<std::string> first_response;
    Retry retry;
    std::string outcome;
    std::string text_kept_after_polish;
    friend bool operator==(const Llm&, const Llm&) = default;
  } llm;
  std::string text_injected;
  friend bool operator==(const PolishCaptureSession&, const PolishCaptureSession&) = default;
};

}  // namespace dikto::diagnostics
