#pragma once
// The SHA-256 of a text as 64 lower-case hexadecimal digits, for tests that
// pin fixed texts by their digest.

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace dikto::test {

inline std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace dikto::test
