#pragma once
// The client of the maker's decision service: whether a decision may be asked
// at all, where it goes, one request with a small retry policy, and the typed
// reply. It never builds questions (questions.hpp) and never reads answers;
// that is the callers' business. Every failure is an error text the callers
// treat as "no decision".
//
//   auto target = decide_target(settings, sensitive, language);   // none: stop
//   auto text = co_await decide(runtime, waits, target->url, target->token,
//                               target->device_token, questions::post_stt_questions(...));
//   auto reply = parse_decide_response(*text);

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/async/waits.hpp"
#include "core/http/http.hpp"

namespace dikto::async {
class Runtime;
}
namespace dikto::config {
struct AppConfig;
}

namespace dikto::modes::decision::typesafe {

inline constexpr std::string_view kDecisionLogTarget = "dikto_voice::decision::typesafe";
inline constexpr std::string_view kDecidePath = "/api/ai/decide";

struct DecideTarget {
  std::string url;
  std::string token;  // the bearer credential: the trimmed device token
  std::optional<std::string> device_token;

  bool operator==(const DecideTarget&) const = default;
};

struct DecideChoice {
  std::string choice;  // the chosen key, may be empty
  double confidence = 0.85;

  bool operator==(const DecideChoice&) const = default;
};

struct DecideReply {
  std::string model = "unknown";
  std::map<std::string, double> nouls;  // likelihood of "yes" per question id
  std::map<std::string, DecideChoice> choices;

  bool operator==(const DecideReply&) const = default;
};

// Not when the application in front is a sensitive one, nor without a device
// token or a service base URL (white space alone counts as none).
bool decide_available(const config::AppConfig& settings, bool sensitive);
// The base trimmed of white space and trailing "/", then the decision path;
// an empty base gives the maker's own service address.
std::string decide_url(std::string_view base);
// "en", or "en-" and more, ignoring case, "_" for "-" and surrounding space.
bool is_english_language(std::string_view code);
// Only for English dictation, and only where decide_available allows.
std::optional<DecideTarget> decide_target(const config::AppConfig& settings, bool sensitive,
                                          std::string_view language);

// Where decide sends its request; the program uses the shared decision client.
struct DecideTransport {
  async::Runtime* runtime = nullptr;
  http::Client client;
  async::Waits* waits = &async::real_waits();
};
DecideTransport decide_transport(async::Runtime& runtime);

// Up to three attempts, 3 s each; only 429 and 529 are retried, after 200 ms
// and then 400 ms. Returns the reply body of a 2xx answer or an error text:
// the HTTP layer's own, or "decide status <code> <reason>". The bearer is
// only sent where http::check_credential_target allows.
boost::asio::awaitable<std::expected<std::string, std::string>> decide(DecideTransport transport, std::string url,
                                                                       std::string token,
                                                                       std::optional<std::string> device_token,
                                                                       nlohmann::json body);

// The JSON reader's error text, or "missing answers" when `answers` is not an
// object; answers of an unknown shape are skipped.
std::expected<DecideReply, std::string> parse_decide_response(std::string_view text);

}  // namespace dikto::modes::decision::typesafe
