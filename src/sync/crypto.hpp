#pragma once
// The provider-key map travels between devices only sealed: AES-256-GCM
// under a key derived from the account's sync secret, so the service stores
// nothing it can read. The envelope is the compact JSON object
//   {"v":1,"updated_at":"...","nonce":"<base64, 12 bytes>","ciphertext":"<base64>"}
// whose ciphertext is the encrypted map followed by the 16-byte tag. The key
// is derived again for every seal and open, wiped after use, and never
// derived from an empty secret. Nothing here logs; no error text holds a key,
// the secret or the plaintext.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dikto::sync::crypto {

// The HKDF constants every device of an account shares.
inline constexpr std::string_view kKeySalt = "qorvex-hkdf-pep";
inline constexpr std::string_view kKeyInfo = "provider-keys-v1";
inline constexpr std::uint32_t kEnvelopeVersion = 1;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

inline constexpr std::string_view kDecryptFailed = "decrypt_failed";
inline constexpr std::string_view kUnsupportedEnvelope = "unsupported_keys_envelope";

// HKDF with SHA-256 (RFC 5869): `length` bytes of output keying material.
Result<std::string> hkdf_sha256(std::string_view input_key, std::string_view salt, std::string_view info,
                                std::size_t length);

// The envelope's JSON text: the plaintext (the map's JSON text) sealed under
// the secret with a fresh random nonce; `updated_at` is carried verbatim.
// An empty secret fails with "empty_sync_secret".
Result<std::string> seal_provider_keys(std::string_view secret, std::string_view updated_at,
                                       std::string_view plaintext);

// The plaintext of an envelope. Errors, the first failing step deciding: the
// JSON reader's text; "unsupported_keys_envelope" for a version other than 1;
// the base64 decoder's text (nonce, then ciphertext); "decrypt_failed" for a
// nonce not of 12 bytes, a ciphertext shorter than the tag, a tag that does
// not match (another secret, changed bytes) or an empty secret; the UTF-8
// check's text.
Result<std::string> open_provider_keys(std::string_view secret, std::string_view envelope);

// The envelope's `updated_at` alone: the version is not checked and nothing
// is decoded.
Result<std::string> parse_envelope(std::string_view envelope);

// Overwrites the text's bytes (its whole buffer) and empties it.
void wipe(std::string& text);

}  // namespace dikto::sync::crypto
