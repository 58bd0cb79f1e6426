/*
 * Reads, replaces and removes the account's picture over one service address, building every
 * request with a 64 KiB body cap through avatar_request. The download path streams the body into a
 * shared Download through a callback that refuses it once the announced or collected size passes
 * MAX_AVATAR_BYTES. The status is then mapped and the bytes are turned into a data URL by
 * validate_avatar. Upload and removal share send_and_read, which turns a rejected token into a
 * local sign-out before the reply is parsed.
 */
#include "account/avatar.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>
#include <memory>

#include "account/requests.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"

namespace dikto::account {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kAvatarPath = "/api/me/avatar";
// Every reply of the address but the picture itself (errors, the answers to
// an upload or a removal) is read no further than this.
constexpr std::size_t kMaxAvatarReplyBytes = std::size_t{64} << 10;

http::Request avatar_request(http::Method method, const Access& access) {
  http::Request request = account_request(method, access, kAvatarPath);
  // For the GET, the picture itself arrives through on_body, so this cap applies to the replies
  // that are read whole.
  request.body_limit = kMaxAvatarReplyBytes;
  return request;
}

// The header's value when it holds only tabs and visible ASCII.
std::optional<std::string> readable_header(const http::Response& reply, std::string_view name) {
  auto value = reply.header(name);
  if (!value) return std::nullopt;
  for (char c : *value) {
    // A byte of 0x7F or above, or a control byte other than tab, rejects the whole value, and
    // validate_avatar then reports "invalid_avatar_content_type".
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return value;
}

// Only a well-formed number counts. "600000" is over 524288 and gives true, and so does a number
// too big for 64 bits. "12abc", an empty value or a missing header gives false.
bool announces_too_much(const http::Response& head) {
  auto length = head.header("Content-Length");
  if (!length) return false;
  std::uint64_t n = 0;
  const std::string_view text = text::trim(*length);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc::result_out_of_range) return true;
  return ec == std::errc() && end == text.data() + text.size() && n > MAX_AVATAR_BYTES;
}

// What a download keeps while the body arrives.
struct Download {
  std::string bytes;
  bool too_large = false;
};

asio::awaitable<Result<std::string>> send_and_read(state::AppState& state, http::Request request) {
  auto reply = co_await send_account_request(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A 401 or 403 clears the credentials here. If that succeeds, the not-ok reply still goes on to
  // parse_account_reply and becomes the service's error text.
  if (Status cleared = co_await on_unauthorized(state, reply->status); !cleared) {
    co_return std::unexpected(cleared.error());
  }
  // A cut error reply is handled by http_error instead, which ignores its body and gives
  // "http_<status>".
  if (reply->ok() && reply->body_cut) co_return fail("parse_failed: the reply is larger than 64 KiB");
  co_return parse_account_reply(*reply);
}

}  // namespace

Result<std::string> validate_avatar(const std::optional<std::string>& content_type, std::string_view bytes) {
  if (!content_type) return fail("invalid_avatar_content_type");
  std::string_view type = *content_type;
  type = text::trim(type.substr(0, type.find(';')));
  if (text::to_ascii_lower(type) != "image/webp") return fail("invalid_avatar_content_type");
  if (bytes.size() > MAX_AVATAR_BYTES) return fail("avatar_too_large");
  return "data:image/webp;base64," + encoding::base64_encode(bytes);
}

asio::awaitable<Result<std::optional<std::string>>> get_account_avatar(state::AppState& state) {
  auto access = co_await authorized_request(state);
  if (!access) co_return std::nullopt;
  // The callback is moved into the request together with its copy of this pointer, so the bytes
  // and the flag stay readable here after the request is sent.
  auto download = std::make_shared<Download>();
  http::Request request = avatar_request(http::Method::Get, *access);
  request.on_body = [download](const http::Response& head, std::string_view block) {
    // Example: with 500000 bytes kept, a 30000-byte block makes 530000 > 524288, so the flag is
    // set and false is returned to stop reading.
    if (announces_too_much(head) || download->bytes.size() + block.size() > MAX_AVATAR_BYTES) {
      download->too_large = true;
      return false;
    }
    download->bytes.append(block);
    return true;
  };
  auto reply = co_await send_account_request(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const int status = reply->status;
  // Checked before 404, so a rejected token signs the device out instead of being reported as "no
  // picture".
  if (status == 401 || status == 403) {
    if (Status cleared = co_await sign_out_locally(state); !cleared) co_return std::unexpected(cleared.error());
    co_return std::nullopt;
  }
  if (status == 404) co_return std::nullopt;
  if (!reply->ok()) co_return fail(http_error(*reply));
  // The announcement is checked again because a reply with no body never calls on_body.
  if (download->too_large || announces_too_much(*reply)) co_return fail("avatar_too_large");
  auto url = validate_avatar(readable_header(*reply, "Content-Type"), download->bytes);
  // The error from validate_avatar is passed through as it is.
  if (!url) co_return std::unexpected(std::move(url.error()));
  co_return std::move(*url);
}

asio::awaitable<Result<std::string>> upload_account_avatar(state::AppState& state, std::vector<std::uint8_t> bytes) {
  // Both size checks come before the credentials are read, so bad input sends no request.
  if (bytes.empty()) co_return fail("avatar_empty");
  if (bytes.size() > MAX_AVATAR_BYTES) co_return fail("avatar_too_large");
  auto access = co_await authorized_request(state);
  if (!access) co_return std::unexpected(std::move(access.error()));
  http::Request request = avatar_request(http::Method::Put, *access);
  // The vector's bytes are copied into a string body sent as image/webp.
  request.body = http::RawBody{std::string(bytes.begin(), bytes.end()), "image/webp"};
  co_return co_await send_and_read(state, std::move(request));
}

asio::awaitable<Result<std::string>> remove_account_avatar(state::AppState& state) {
  auto access = co_await authorized_request(state);
  if (!access) co_return std::unexpected(std::move(access.error()));
  co_return co_await send_and_read(state, avatar_request(http::Method::Delete, *access));
}

}  // namespace dikto::account
