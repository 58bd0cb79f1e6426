/*
 * Reads the logging settings and the secret list straight from config.json before the logger and
 * the settings store exist. parse_settings does a depth-limited generic JSON parse. The whole
 * record is then read only to collect secrets, and the "logging" member is read on its own, so a
 * record that fails the full reader can still supply its logging settings. Every failure falls
 * back to the caller's defaults without reporting anything.
 */
#include "config/startup_settings.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/codec/app_config_codec.hpp"
#include "config/codec/records.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"

namespace dikto::config {
namespace {

// Parses one JSON value with at most kSettingsDepthBudget nested containers and
// nothing but whitespace after it.
std::optional<json::Value> parse_settings(std::string_view text) {
  struct TooDeep {};
  // nlohmann passes the current nesting depth before a container opens, so a top-level object
  // arrives at depth 0. A budget of N therefore allows N nested containers and refuses the
  // (N+1)th.
  auto limit = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kSettingsDepthBudget) {
      // Throwing is the only way for the callback to abort the parse. The catch below turns this,
      // like any other exception, into "no value".
      throw TooDeep{};
    }
    return true;
  };
  try {
    // With exceptions disabled, a syntax error or trailing non-whitespace yields a discarded value
    // instead of throwing.
    auto value = nlohmann::json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace

StartupSettings read_startup_settings(std::string_view json_text, const LoggingConfig& defaults) {
  StartupSettings out{defaults, {}};
  auto value = parse_settings(json_text);
  if (!value || !value->is_object()) return out;
  // Secrets come only from a record the full reader accepts; otherwise the list stays empty.
  if (auto whole = AppConfigCodec::read_value(*value, {})) out.secrets = secrets_of(*whole);
  auto member = value->find("logging");
  if (member == value->end()) return out;
  // The logging record is replaced whole or not at all, so a partly unreadable member never mixes
  // with the defaults.
  if (auto logging = LoggingConfigCodec::read_value(*member, {})) out.logging = *logging;
  return out;
}

StartupSettings read_startup_file(const std::optional<std::filesystem::path>& config_dir,
                                  const LoggingConfig& defaults) {
  if (!config_dir) return {defaults, {}};
  auto text = read_file(*config_dir / "config.json");
  if (!text) return {defaults, {}};
  return read_startup_settings(*text, defaults);
}

}  // namespace dikto::config
