/*
 * Builds three process-wide clients, each a function-local static created once on first call with
 * its own time-outs and the common User-Agent. build_or_default turns a build failure into a
 * logged warning and a default client, so each accessor returns a usable client.
 */
#include "core/http/shared_clients.hpp"

#include "core/log.hpp"
#include "core/version.hpp"

namespace dikto::http {

std::string user_agent() { return "DiktoVoice/" + std::string(APP_VERSION); }

Client build_or_default(ClientOptions options) {
  auto built = Client::build(std::move(options));
  if (built) return std::move(*built);
  // Client::build refused the options, for example a User-Agent that is not a valid header value.
  log::warn("dikto_voice::http", "Falling back to a default HTTP client: {}", built.error());
  return Client();
}

const Client& decision_http_client() {
  static const Client client = build_or_default(
      ClientOptions{.timeout = Millis(4000), .connect_timeout = Millis(2500), .user_agent = user_agent()});
  return client;
}

const Client& llm_http_client() {
  static const Client client = build_or_default(
      ClientOptions{.timeout = Millis(20000), .connect_timeout = Millis(4000), .user_agent = user_agent()});
  return client;
}

const Client& lookup_client() {
  static const Client client = build_or_default(
      ClientOptions{.timeout = Millis(2500), .connect_timeout = Millis(1500), .user_agent = user_agent()});
  return client;
}

}  // namespace dikto::http
