/*
 * Issues the sync service's HTTP requests: pulling a page of changes, pushing a chunk of items,
 * resetting the remote data and fetching a summary. Each request carries a bearer token and
 * follows same-origin redirects only. A request that does not complete passes on the HTTP client's
 * message, a non-success code becomes refused_text, and a success body is read with the matching
 * record codec. Pull and push each cope with a server that rejects the "commands" bucket by asking
 * once more without it.
 */
#include "sync/client.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <chrono>

#include "core/encoding.hpp"
#include "core/http/async_client.hpp"
#include "core/log.hpp"
#include "core/http/shared_clients.hpp"
#include "core/text.hpp"

namespace dikto::sync {

// An empty or all-slash text gives an empty string: "a//" gives "a" and "/" gives "".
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

namespace {

constexpr std::string_view kClientTarget = "dikto_voice::sync::client";

// The token is trimmed, so a stored token with surrounding spaces or a trailing newline still
// yields a well-formed header value.
http::Header bearer(std::string_view token) {
  return http::credential("Authorization", "Bearer " + std::string(text::trim(token)));
}

}  // namespace

std::vector<std::string> buckets_param(std::span<const std::string> buckets) {
  std::vector<std::string> kept;
  for (const std::string& bucket : buckets) {
    if (bucket != kBucketCommands) kept.push_back(bucket);
  }
  return kept;
}

std::vector<PushItem> drop_commands_items(std::span<const PushItem> items) {
  std::vector<PushItem> kept;
  for (const PushItem& item : items) {
    if (item.bucket != kBucketCommands) kept.push_back(item);
  }
  return kept;
}

boost::asio::awaitable<Result<PullResponse>> pull_changes(async::Runtime& runtime, http::Client client,
                                                          std::string base, std::string token, std::string since,
                                                          std::string after_id, std::vector<std::string> buckets,
                                                          time::Instant now) {
  // Both position values are percent-encoded. The bucket list is joined with commas before
  // encoding, so each comma is sent as %2C, and an empty list sends no buckets parameter at all.
  std::string url = base + "/api/sync/pull?since=" + encoding::percent_encode(since) + "&after_id=" + encoding::percent_encode(after_id);
  if (!buckets.empty()) {
    std::string joined;
    for (const std::string& bucket : buckets) {
      if (!joined.empty()) joined += ',';
      joined += bucket;
    }
    url += "&buckets=" + encoding::percent_encode(joined);
  }
  http::Request request{.url = std::move(url), .headers = {bearer(token)}, .redirects = http::Redirects::SameOrigin};
  auto reply = co_await http::send_async(runtime, client, std::move(request));
  if (!reply) co_return fail(std::move(reply.error().message));
  // The retry applies only to a 400 naming invalid_buckets while "commands" was asked for. The
  // retried list no longer holds "commands", so this recursion runs at most once.
  const bool names_commands = std::ranges::find(buckets, kBucketCommands) != buckets.end();
  if (reply->status == 400 && reply->body.find("invalid_buckets") != std::string::npos && names_commands) {
    std::vector<std::string> rest = buckets_param(buckets);
    // If only "commands" was asked for, nothing is requested again. An empty final page stamped
    // with the local time is returned instead, so the caller's paging stops.
    if (rest.empty()) co_return PullResponse{.items = {}, .has_more = false, .server_time = sync_time_text(now)};
    co_return co_await pull_changes(runtime, std::move(client), std::move(base), std::move(token), std::move(since),
                                    std::move(after_id), std::move(rest), now);
  }
  if (!reply->ok()) co_return fail(refused_text("pull_", *reply));
  co_return read_reply<PullResponseCodec>(reply->body);
}

boost::asio::awaitable<Result<PushResponse>> push_changes(async::Runtime& runtime, http::Client client,
                                                          std::string base, std::string token,
                                                          std::vector<PushItem> items, time::Instant now) {
  // The lambda captures by reference, so it is awaited only inside this coroutine while client,
  // base and token are alive. It serves both the first send and the retry.
  auto send = [&](std::span<const PushItem> chunk) {
    http::Request request{.method = http::Method::Post,
                          .url = base + "/api/sync/push",
                          .headers = {bearer(token)},
                          .body = http::JsonBody{push_body_text(chunk)},
                          .redirects = http::Redirects::SameOrigin};
    return http::send_async(runtime, client, std::move(request));
  };
  auto reply = co_await send(items);
  if (!reply) co_return fail(std::move(reply.error().message));
  // This is computed on the original items. The retried chunk holds no commands items, so the
  // resend happens at most once.
  const bool has_commands = std::ranges::any_of(items, [](const PushItem& i) { return i.bucket == kBucketCommands; });
  if (reply->status == 400 && reply->body.find("invalid_item") != std::string::npos && has_commands) {
    std::vector<PushItem> rest = drop_commands_items(items);
    // A chunk holding only commands items is not resent. Success is reported with zero accepted,
    // zero conflicts and the local time.
    if (rest.empty()) co_return PushResponse{.accepted = 0, .conflicts = 0, .server_time = sync_time_text(now)};
    log::info(kClientTarget,
              "sync push: server rejected 'commands' bucket (pre-deploy Worker); retrying {} item(s) with commands "
              "embedded in _settings",
              rest.size());
    // The retried reply replaces the first one, so the status check below judges whichever reply
    // came last.
    reply = co_await send(rest);
    if (!reply) co_return fail(std::move(reply.error().message));
  }
  if (!reply->ok()) co_return fail(refused_text("push_", *reply));
  co_return read_reply<PushResponseCodec>(reply->body);
}

boost::asio::awaitable<Status> reset_remote(async::Runtime& runtime, http::Client client, std::string base,
                                            std::string token) {
  http::Request request{.method = http::Method::Post,
                        .url = base + "/api/sync/reset",
                        .headers = {bearer(token)},
                        .redirects = http::Redirects::SameOrigin};
  auto reply = co_await http::send_async(runtime, std::move(client), std::move(request));
  if (!reply) co_return fail(std::move(reply.error().message));
  if (!reply->ok()) co_return fail(refused_text("reset_", *reply));
  co_return ok();
}

boost::asio::awaitable<Result<SyncSummary>> fetch_summary(async::Runtime& runtime, http::Client client,
                                                          std::string base, std::string token) {
  http::Request request{
      .url = base + "/api/sync/summary",
      .headers = {bearer(token)},
      .redirects = http::Redirects::SameOrigin,
  };
  auto reply = co_await http::send_async(runtime, std::move(client), std::move(request));
  if (!reply) co_return fail(std::move(reply.error().message));
  if (!reply->ok()) co_return fail(refused_text("summary_", *reply));
  co_return read_reply<SyncSummaryCodec>(reply->body);
}

}  // namespace dikto::sync::client
