#include "sync/client.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>

#include "core/http/async_client.hpp"
#include "core/http/shared_clients.hpp"
#include "core/text.hpp"

namespace dikto::sync {

std::string trim_trailing_slashes(std::string_view text) {
  const auto end = text.find_last_not_of('/');
  return std::string(end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1));
}

}  // namespace dikto::sync

namespace dikto::sync::client {

Result<http::Client> api_client(std::uint64_t seconds) {
  return http::Client::build(http::ClientOptions{
      .timeout = std::chrono::duration_cast<http::Millis>(std::chrono::seconds(seconds)),
      .user_agent = http::user_agent(),
  });
}

std::string refused_text(std::string_view prefix, const http::Response& response) {
  return std::string(prefix) + http::status_text(response.status) + ": " + response.body;
}

boost::asio::awaitable<Result<SyncSummary>> fetch_summary(async::Runtime& runtime, http::Client client,
                                                          std::string base, std::string token) {
  http::Request request{
      .url = base + "/api/sync/summary",
      .headers = {{"Authorization", "Bearer " + std::string(text::trim(token))}},
      .redirects = http::Redirects::SameOrigin,
  };
  auto reply = co_await http::send_async(runtime, std::move(client), std::move(request));
  if (!reply) co_return fail(std::move(reply.error().message));
  if (!reply->ok()) co_return fail(refused_text("summary_", *reply));
  co_return read_reply<SyncSummaryCodec>(reply->body);
}

}  // namespace dikto::sync::client
