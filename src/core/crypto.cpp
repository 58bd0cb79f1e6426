/*
 * Wraps OpenSSL's EVP interface for random bytes, SHA-256 and AES-256-GCM. Sealing and opening
 * both get their cipher context from gcm_context, which checks the key and nonce lengths before
 * any cipher state exists and returns a context that frees itself on every exit path. Sealed bytes
 * are the ciphertext followed directly by the 16-byte tag, so opening splits the input at its size
 * minus 16.
 */
#include "core/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace dikto::crypto {
namespace {

// Deleter that lets a unique_ptr free the OpenSSL context on each early failure return as well as
// on success.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// OpenSSL takes unsigned char pointers; these reinterpret the string's own bytes without copying
// them.
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// A context set up for AES-256-GCM with this key and nonce.
Result<CipherContext> gcm_context(std::string_view key, std::string_view nonce, bool encrypt) {
  if (key.size() != kAesKeyBytes) return fail("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != kGcmNonceBytes) return fail("AES-256-GCM needs a 12-byte nonce");
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("AES-256-GCM: out of memory");
  // The cipher, key and nonce go in one init call, so the context is ready for update calls as
  // soon as it returns 1.
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce))
                         : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce));
  if (ok != 1) return fail("AES-256-GCM: set-up failed");
  return ctx;
}

}  // namespace

Result<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // For n == 0 the generator is not called and an empty string comes back.
  if (n > 0 && RAND_bytes(bytes_of(out), static_cast<int>(n)) != 1) return fail("Failed to generate random bytes");
  return out;
}

std::string sha256(std::string_view bytes) {
  std::string digest(32, '\0');
  unsigned int size = 0;
  // The digest is written straight into the pre-sized 32-byte string; size receives the count
  // written.
  EVP_Digest(bytes.data(), bytes.size(), bytes_of(digest), &size, EVP_sha256(), nullptr);
  return digest;
}

Result<std::string> aes256gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain) {
  auto ctx = gcm_context(key, nonce, true);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  // GCM adds no padding, so the ciphertext is as long as the plain text: 5 plain bytes give 21
  // bytes out, with the tag in the last 16.
  std::string out(plain.size() + kGcmTagBytes, '\0');
  int written = 0;
  int last = 0;
  // The steps run in order and stop at the first failure: update writes the ciphertext, final
  // completes the tag, and the tag is then copied into the bytes after the ciphertext.
  if (EVP_EncryptUpdate(ctx->get(), bytes_of(out), &written, bytes_of(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx->get(), bytes_of(out) + written, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes),
                          bytes_of(out) + plain.size()) != 1) {
    return fail("AES-256-GCM: encryption failed");
  }
  return out;
}

Result<std::string> aes256gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed) {
  // Input shorter than a tag cannot be genuine and reports the same message as a tag mismatch.
  if (sealed.size() < kGcmTagBytes) return fail("authentication failed");
  auto ctx = gcm_context(key, nonce, false);
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  const std::string_view cipher = sealed.substr(0, sealed.size() - kGcmTagBytes);
  // The tag is copied into an owned string because the set-tag call takes a non-const pointer.
  std::string tag(sealed.substr(cipher.size()));
  std::string out(cipher.size(), '\0');
  int written = 0;
  int last = 0;
  // The expected tag must be set before final, because final is where OpenSSL compares it; a
  // mismatch appears as final returning a value other than 1.
  if (EVP_DecryptUpdate(ctx->get(), bytes_of(out), &written, bytes_of(cipher), static_cast<int>(cipher.size())) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes), bytes_of(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), bytes_of(out) + written, &last) != 1) {
    OPENSSL_cleanse(out.data(), out.size());  // unauthenticated bytes never leave
    return fail("authentication failed");
  }
  return out;
}

}  // namespace dikto::crypto
