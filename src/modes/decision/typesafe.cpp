/*
 * Implements the decision service client: gating and target lookup from the settings, the HTTP
 * call with retries, and a lenient reading of the JSON reply. decide_available and
 * is_english_language together gate decide_target, which joins the trimmed device token with the
 * URL built by decide_url. decide sends one prepared POST through the transport's runtime and
 * client, and it pauses between retries through the transport's waits, which can be replaced.
 * parse_decide_response fills a DecideReply through read_noul and read_choice, which only add to
 * its maps and never fail.
 */
#include "modes/decision/typesafe.hpp"

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "core/http/async_client.hpp"
#include "core/http/endpoints.hpp"
#include "core/http/shared_clients.hpp"
#include "core/text.hpp"

namespace dikto::modes::decision::typesafe {

namespace {

// The count includes the first try, so at most two back-off pauses happen.
constexpr int kDecideAttempts = 3;
constexpr std::uint64_t kFirstBackOffMs = 200;
constexpr http::Millis kDecideTimeout{3000};
// Used when a choice answer gives no numeric confidence. It matches the default of the
// DecideChoice field.
constexpr double kDefaultChoiceConfidence = 0.85;

// An unset token stays nullopt. A token of only white space becomes an empty string, which
// decide_available then rejects.
std::optional<std::string> trimmed_device_token(const config::AppConfig& settings) {
  if (!settings.device_token) return std::nullopt;
  return std::string(text::trim(*settings.device_token));
}

bool retried_status(int status) { return status == 429 || status == 529; }

// Accepts either {"noul": number} or a bare number. Any other shape, or an object whose `noul` is
// not numeric, stores nothing, so readers fall back to their own default for that id.
void read_noul(const std::string& id, const nlohmann::json& answer, DecideReply& reply) {
  if (answer.is_object()) {
    auto noul = answer.find("noul");
    if (noul != answer.end() && noul->is_number()) reply.nouls[id] = noul->get<double>();
  } else if (answer.is_number()) {
    reply.nouls[id] = answer.get<double>();
  }
}

// Unlike read_noul, this always stores an entry, even for a non-object answer. It uses an empty
// choice and the default confidence when those fields are absent or of the wrong type.
void read_choice(const std::string& id, const nlohmann::json& answer, DecideReply& reply) {
  DecideChoice choice{.choice = "", .confidence = kDefaultChoiceConfidence};
  if (answer.is_object()) {
    auto key = answer.find("choice");
    if (key != answer.end() && key->is_string()) choice.choice = key->get<std::string>();
    auto confidence = answer.find("confidence");
    if (confidence != answer.end() && confidence->is_number()) choice.confidence = confidence->get<double>();
  }
  reply.choices[id] = std::move(choice);
}

}  // namespace

bool decide_available(const config::AppConfig& settings, bool sensitive) {
  if (sensitive) return false;
  auto token = trimmed_device_token(settings);
  // Emptiness is checked after trimming, so a token such as "  " counts as no token.
  if (!token || token->empty()) return false;
  return !text::is_blank(settings.recipe_library_url);
}

std::string decide_url(std::string_view base) {
  auto trimmed = text::trim(base);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return http::endpoint(http::Service::DiktoCloud) + std::string(kDecidePath);
  return std::string(trimmed) + std::string(kDecidePath);
}

bool is_english_language(std::string_view code) {
  auto lowered = text::to_ascii_lower(text::trim(code));
  std::ranges::replace(lowered, '_', '-');
  // Traces: " EN_us " is lowered and normalised to "en-us" and passes. "eng" and "english" fail,
  // because only "en" exactly or a string starting "en-" is accepted.
  return lowered == "en" || (lowered.size() > 2 && lowered.starts_with("en-"));
}

std::optional<DecideTarget> decide_target(const config::AppConfig& settings, bool sensitive,
                                          std::string_view language) {
  if (!is_english_language(language) || !decide_available(settings, sensitive)) return std::nullopt;
  auto token = trimmed_device_token(settings);
  // The dereference relies on decide_available having already rejected a missing or empty token.
  // The same trimmed value serves as both the bearer and the device token.
  return DecideTarget{.url = decide_url(settings.recipe_library_url), .token = *token, .device_token = token};
}

DecideTransport decide_transport(async::Runtime& runtime) {
  return DecideTransport{.runtime = &runtime, .client = http::decision_http_client(), .waits = &async::real_waits()};
}

boost::asio::awaitable<std::expected<std::string, std::string>> decide(DecideTransport transport, std::string url,
                                                                       std::string token,
                                                                       std::optional<std::string> device_token,
                                                                       nlohmann::json body) {
  // The URL is checked before any credential header is built, so nothing is sent to a refused
  // target.
  if (auto allowed = http::check_credential_target(url); !allowed) co_return std::unexpected(allowed.error());
  // Object members come out in ascending key order: nlohmann keeps them sorted.
  auto text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  http::Request request{.method = http::Method::Post, .url = std::move(url)};
  // Trimming here also covers tokens passed in directly, not only those built by decide_target.
  request.headers.push_back(http::credential("Authorization", "Bearer " + std::string(text::trim(token))));
  request.headers.push_back({"cf-aig-collect-log-payload", "false"});
  request.headers.push_back({"Content-Type", "application/json"});
  // A blank device token adds no header at all.
  if (device_token && !text::is_blank(*device_token)) {
    request.headers.push_back(http::credential("x-dikto-device-token", std::string(text::trim(*device_token))));
  }
  request.body = http::JsonBody{std::move(text)};
  request.timeout = kDecideTimeout;
  request.redirects = http::Redirects::SameOrigin;

  std::uint64_t back_off = kFirstBackOffMs;
  // The request is built once and sent unchanged on every attempt.
  for (int attempt = 1;; ++attempt) {
    auto reply = co_await http::send_async(*transport.runtime, transport.client, request);
    // A transport-level failure ends the call at once, without a retry.
    if (!reply) co_return std::unexpected(reply.error().message);
    if (reply->ok()) co_return std::move(reply->body);
    // Worked sequence for repeated 429s: attempt 1 fails, then a 200 ms wait; attempt 2 fails,
    // then a 400 ms wait; attempt 3 fails and returns the status error with no further wait. Any
    // other non-2xx status returns on its first occurrence.
    if (!retried_status(reply->status) || attempt == kDecideAttempts) {
      co_return std::unexpected("decide status " + http::status_text(reply->status));
    }
    co_await transport.waits->pause_ms(back_off);
    back_off *= 2;
  }
}

std::expected<DecideReply, std::string> parse_decide_response(std::string_view text) {
  nlohmann::json root;
  try {
    // A parse error becomes the returned error text instead of escaping as an exception.
    root = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  DecideReply reply;
  if (root.is_object()) {
    auto model = root.find("model");
    if (model != root.end() && model->is_string()) reply.model = model->get<std::string>();
  }
  // The model is read before the answers are checked, but a reply without an answers object is
  // still rejected as a whole.
  auto answers = root.is_object() ? root.find("answers") : root.end();
  if (!root.is_object() || answers == root.end() || !answers->is_object()) {
    return std::unexpected(std::string("missing answers"));
  }
  for (const auto& [id, answer] : answers->items()) {
    const nlohmann::json* type = nullptr;
    if (answer.is_object()) {
      auto found = answer.find("type");
      // An empty type string is treated as no type, so the answer falls through to the shape-based
      // reading below.
      if (found != answer.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
        type = &*found;
      }
    }
    // With an explicit type, only "noul" and "choice" are read and any other type is skipped.
    // Untyped answers are read by shape: a number, or an object with `noul`, goes to read_noul,
    // and `noul` wins over `choice` when both keys are present.
    if (type) {
      const auto& name = type->get_ref<const std::string&>();
      if (name == "noul") read_noul(id, answer, reply);
      else if (name == "choice") read_choice(id, answer, reply);
    } else if (answer.is_number() || (answer.is_object() && answer.contains("noul"))) {
      read_noul(id, answer, reply);
    } else if (answer.is_object() && answer.contains("choice")) {
      read_choice(id, answer, reply);
    }
  }
  return reply;
}

}  // namespace dikto::modes::decision::typesafe
