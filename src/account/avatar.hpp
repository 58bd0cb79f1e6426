#pragma once
// The account's picture, kept by the maker's service at /api/me/avatar: shown
// as a data URL, replaced, removed. WebP only, at most 512 KiB both ways; the
// picture's content is never decoded here and nothing of it is kept. Every
// other reply of that address (errors, the answers to an upload or a removal)
// is read up to 64 KiB: an error reply past it is "http_<status>", an answer
// past it "parse_failed: the reply is larger than 64 KiB".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::account {

inline constexpr std::size_t MAX_AVATAR_BYTES = 524288;

// "data:image/webp;base64,<bytes>" for a type that is image/webp (letter case,
// parameters and surrounding white space aside) and at most MAX_AVATAR_BYTES;
// else "invalid_avatar_content_type" or "avatar_too_large".
Result<std::string> validate_avatar(const std::optional<std::string>& content_type, std::string_view bytes);

// The picture as a data URL, or none when signed out, when there is no picture
// (404) or when the service rejected the token (then signed out). A body
// announced or growing past the limit is refused as soon as that is known.
boost::asio::awaitable<Result<std::optional<std::string>>> get_account_avatar(state::AppState& state);

// PUT the WebP bytes ("avatar_empty", "avatar_too_large" before anything
// else); DELETE the picture. Both give the service's reply as compact JSON.
boost::asio::awaitable<Result<std::string>> upload_account_avatar(state::AppState& state,
                                                                  std::vector<std::uint8_t> bytes);
boost::asio::awaitable<Result<std::string>> remove_account_avatar(state::AppState& state);

}  // namespace dikto::account
