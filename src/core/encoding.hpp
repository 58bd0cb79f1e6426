#pragma once
// Base64 (RFC 4648 standard and URL-safe alphabets), UUID v4 and
// percent-encoding (RFC 3986).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::encoding {

enum class Base64 {
  Standard,       // A-Z a-z 0-9 + /, padded with '='
  StandardNoPad,
  Url,            // A-Z a-z 0-9 - _, padded with '='
  UrlNoPad,
};

std::string base64_encode(std::string_view bytes, Base64 kind = Base64::Standard);
// Strict: only the kind's alphabet; padding required for the padded kinds and
// refused for the unpadded ones; no white space; the unused low bits of the
// last character must be zero. Errors name the offending offset.
Result<std::string> base64_decode(std::string_view text, Base64 kind = Base64::Standard);

// Random (version 4, RFC 4122 variant) UUID, lower-case hyphenated:
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". Randomness from OpenSSL; fails
// when its generator gives none.
Result<std::string> uuid_v4();
bool is_uuid(std::string_view text);  // any version, either case, hyphenated form

// Keeps the unreserved set A-Z a-z 0-9 - . _ ~ and writes every other byte as
// "%XX" (upper-case hex).
std::string percent_encode(std::string_view bytes);
// application/x-www-form-urlencoded: as above but a space becomes '+'.
std::string form_encode(std::string_view bytes);
// Decodes "%XX" escapes (either case); a '%' not followed by two hex digits is
// an error naming its offset. The result is bytes (not checked as UTF-8).
Result<std::string> percent_decode(std::string_view text);
// As percent_decode, and '+' becomes a space.
Result<std::string> form_decode(std::string_view text);

}  // namespace dikto::encoding
