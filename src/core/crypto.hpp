#pragma once
// Random bytes, SHA-256 and AES-256-GCM (12-byte nonce, 16-byte tag, no
// associated data) over OpenSSL.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dikto::crypto {

inline constexpr std::size_t kAesKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// Bytes from OpenSSL's generator; fails when it has no entropy.
Result<std::string> random_bytes(std::size_t n);

// The 32-byte SHA-256 digest of the bytes.
std::string sha256(std::string_view bytes);

// The ciphertext of `plain` followed by its tag.
Result<std::string> aes256gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain);

// The plain bytes of ciphertext-and-tag; "authentication failed" when the key,
// nonce or bytes do not match.
Result<std::string> aes256gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed);

}  // namespace dikto::crypto
