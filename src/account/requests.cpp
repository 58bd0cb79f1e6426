/*
 * Shared plumbing for the account calls. authorized_request takes the base URL and token from the
 * settings under their lock. account_request turns them into a bearer-authorized request with a
 * timeout and same-origin redirects. send_account_request maps transport failures to
 * "network_error" text. The remaining helpers handle 401 and 403 by clearing the credentials. They
 * also turn replies into compact JSON text, or into the service's "error" string or
 * "http_<status>".
 */
#include "account/requests.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "core/http/async_client.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"
#include "sync/account_secret.hpp"
#include "sync/client.hpp"

namespace dikto::account {

boost::asio::awaitable<Result<Access>> authorized_request(state::AppState& state) {
  auto store = co_await state.config->lock();
  const config::AppConfig& settings = store->config;
  // A token made only of white space counts as signed out.
  if (!settings.device_token || text::is_blank(*settings.device_token)) co_return fail("not_signed_in");
  co_return Access{settings.recipe_library_url, *settings.device_token};
}

http::Request account_request(http::Method method, const Access& access, std::string_view path) {
  return http::Request{
      .method = method,
      .url = sync::trim_trailing_slashes(access.base) + std::string(path),
      .headers = {{"authorization", "Bearer " + access.token}},
      .timeout = kAccountRequestTimeout,
      .redirects = http::Redirects::SameOrigin,
  };
}

boost::asio::awaitable<Result<http::Response>> send_account_request(state::AppState& state, http::Request request) {
  auto reply = co_await http::send_async(state.app->runtime(), http::Client(), std::move(request));
  if (!reply) co_return fail("network_error: ", reply.error().message);
  co_return std::move(*reply);
}

boost::asio::awaitable<Status> sign_out_locally(state::AppState& state) {
  co_return co_await sync::account_secret::clear_account_credentials(state);
}

boost::asio::awaitable<Status> on_unauthorized(state::AppState& state, int status) {
  // Any other status leaves the credentials alone and succeeds.
  if (status != 401 && status != 403) co_return ok();
  co_return co_await sign_out_locally(state);
}

Result<std::string> json_value_text(std::string_view body) {
  try {
    const auto value = nlohmann::ordered_json::parse(body);
    // The output is compact, and invalid UTF-8 in strings is replaced instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> parse_account_reply(const http::Response& reply) {
  if (!reply.ok()) return fail(http_error(reply));
  auto value = json_value_text(reply.body);
  // The parser's message is kept after the "parse_failed: " prefix.
  if (!value) return fail("parse_failed: ", value.error());
  return value;
}

std::string http_error(const http::Response& reply) {
  // A body cut at its limit is not read.
  const auto value = reply.body_cut ? nlohmann::json()
                                    : nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_object()) {
    // Only a string "error" field is used. A number or object there falls back to "http_<status>".
    if (auto it = value.find("error"); it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return "http_" + std::to_string(reply.status);
}

}  // namespace dikto::account
