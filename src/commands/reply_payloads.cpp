/*
 * Builds the reply bodies for settings, mode and voice-command results by handing each record to
 * its config codec's compact serializer. String pairs are written here as a two-element JSON
 * array. Each function returns the text wrapped in a Result, so callers treat every body the same
 * way.
 */
#include "commands/reply_payloads.hpp"

#include "config/codec/app_config_codec.hpp"
#include "config/codec/plain_codecs.hpp"
#include "config/codec/records.hpp"
#include "core/json/writer.hpp"

namespace dikto::commands {
namespace {

using namespace config::plain;

// A starting reserve that spares small bodies from regrowing; the text still grows past it when
// needed.
constexpr std::size_t kInitialCapacity = 128;

Result<std::string> write_pair(std::string_view first, const std::optional<std::string>& second) {
  std::string out;
  out.reserve(kInitialCapacity);
  json::Writer w(out, json::Layout::Compact);
  w.begin_array();
  w.string(first);
  // OptStr writes an absent second string as null and a present one as a string, e.g.
  // ["Name",null] or ["Name","abc"].
  OptStr::write(w, second);
  w.end_array();
  return out;
}

}  // namespace

Result<std::string> serialize_app_config_response(config::AppConfig config) {
  std::string out;
  config::serialize_app_config_compact(config, out);
  return out;
}

Result<std::string> serialize_dictation_mode_response(config::DictationMode mode) {
  std::string out;
  out.reserve(kInitialCapacity);
  config::serialize_dictation_mode_compact(mode, out);
  return out;
}

Result<std::string> serialize_voice_command_item_response(config::VoiceCommandItem item) {
  std::string out;
  out.reserve(kInitialCapacity);
  config::serialize_voice_command_item_compact(item, out);
  return out;
}

// The plain second string converts to an engaged optional, so it is always written as text:
// ("a","b") gives ["a","b"].
Result<std::string> serialize_string_pair_response(std::pair<std::string, std::string> pair) {
  return write_pair(pair.first, pair.second);
}

Result<std::string> serialize_string_and_optional_string_response(
    std::pair<std::string, std::optional<std::string>> pair) {
  return write_pair(pair.first, pair.second);
}

}  // namespace dikto::commands
