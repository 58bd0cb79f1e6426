#pragma once
// Checking a minisign signature (Ed25519 over OpenSSL) of a file's bytes:
// both signature kinds, the prehashed one (BLAKE2b-512 of the file, "ED", what
// minisign writes by default) and the legacy one ("Ed", `minisign -l`); the
// key id of the signature must be the public key's, and the trusted comment
// must carry its own signature.
//
//   Status checked = minisign::verify(public_key_file, signature_file, bytes);

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dikto::minisign {

struct PublicKey {
  std::string key_id;  // 8 bytes, as stored
  std::string key;     // 32 bytes of the Ed25519 public key
};

// The text of a public key file: an untrusted comment line, then the base64
// of "Ed", the key id and the key. A lone base64 line is taken too.
Result<PublicKey> parse_public_key(std::string_view file_text);

// The key id as minisign shows it: 16 upper-case hex digits, last byte first.
std::string key_id_hex(std::string_view key_id);

// The signature file's text (untrusted comment, signature, trusted comment,
// global signature) against `data`. Errors name what does not match.
Status verify(const PublicKey& key, std::string_view signature_file, std::string_view data);

}  // namespace dikto::minisign
