/*
 * Seals and opens the provider-key map for sync. A 32-byte AES key is derived from the sync secret
 * with HKDF-SHA-256 under a fixed salt and info. The map is encrypted with AES-256-GCM under a
 * fresh random nonce, and nonce and ciphertext travel base64-encoded in a small JSON envelope that
 * a record codec reads and writes. Opening reverses these steps and checks the version, the
 * decoded sizes and the tag before any plaintext is returned. Key bytes, derived material and
 * rejected plaintext are overwritten with OPENSSL_cleanse before their memory is released.
 */
#include "sync/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>


#include "config/codec/plain_codecs.hpp"
#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"

namespace dikto::sync::crypto {
namespace {

using json::field;
using namespace config::plain;

// Wire form of a sealed map: v holds the envelope version, nonce and ciphertext hold base64 text,
// and updated_at is carried through untouched.
struct Envelope {
  std::uint32_t v = 0;
  std::string updated_at;
  std::string nonce;
  std::string ciphertext;
};

const json::RecordDef<Envelope>& envelope_def() {
  using R = Envelope;
  // A function-local static, built on the first call and shared by every read and write; the names
  // given here are the JSON keys.
  static const json::RecordDef<R> def{"ProviderKeysEnvelope", {
      field<&R::v, U32>("v"),
      field<&R::updated_at, Str>("updated_at"),
      field<&R::nonce, Str>("nonce"),
      field<&R::ciphertext, Str>("ciphertext"),
  }};
  return def;
}

using EnvelopeCodec = json::RecordCodec<Envelope, &envelope_def>;

// The last OpenSSL error of this thread, or the step that failed.
std::string openssl_error(std::string_view step) {
  // ERR_get_error takes the oldest queued code. Clearing the queue afterwards keeps leftover codes
  // from being reported by a later, unrelated failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  // A step can fail without queuing any code, so the message then names only the step.
  if (code == 0) return std::string(step) + " failed";
  char text[256] = {0};
  ERR_error_string_n(code, text, sizeof text);
  return std::string(step) + " failed: " + text;
}

// The AES key, wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, 32> bytes{};
  Key() = default;
  // Copying is deleted so the key bytes live in one object and are cleansed once, when that object
  // is destroyed.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

Status derive_key(std::string_view secret, Key& key) {
  // The salt and info are fixed, so every device with the same secret derives the same key, and
  // another device can open the envelope.
  auto okm = hkdf_sha256(secret, kKeySalt, kKeyInfo, key.bytes.size());
  if (!okm) return std::unexpected(std::move(okm.error()));
  std::copy(okm->begin(), okm->end(), key.bytes.begin());
  // The intermediate string held the key as well, so it is wiped before it is freed.
  wipe(*okm);
  return {};
}

unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// OpenSSL lengths are int; a map of 2 GiB is no map of keys.
constexpr std::size_t kMaxPlaintext = 1U << 30;

}  // namespace

// Resizing to the capacity first lets the cleanse reach bytes past the current size, such as those
// left over when the text was shortened. clear then empties it, and the buffer stays allocated.
void wipe(std::string& text) {
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

Result<std::string> hkdf_sha256(std::string_view input_key, std::string_view salt, std::string_view info,
                                std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return fail(openssl_error("HKDF"));
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context keeps its own reference to the algorithm, so the fetched handle can be released at
  // once.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return fail(openssl_error("HKDF"));
  // Declared non-const because the parameter constructor takes char*. The length of 0 lets OpenSSL
  // take the length from the terminating NUL.
  char digest[] = "SHA256";
  // OpenSSL takes the buffers as non-const but only reads them.
  auto octets = [](const char* name, std::string_view data) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(data.data()), data.size());
  };
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, input_key),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  // Sized to the requested length up front, since EVP_KDF_derive fills exactly out.size() bytes,
  // for example 32 for the AES key.
  std::string out(length, '\0');
  const int done = EVP_KDF_derive(ctx, bytes_of(out), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (done != 1) {
    // Any partial output is cleansed before the error is returned.
    wipe(out);
    return fail(openssl_error("HKDF"));
  }
  return out;
}

Result<std::string> seal_provider_keys(std::string_view secret, std::string_view updated_at,
                                       std::string_view plaintext) {
  if (secret.empty()) return fail("empty_sync_secret");
  if (plaintext.size() > kMaxPlaintext) return fail("Provider keys too large to seal");
  Key key;
  if (Status derived = derive_key(secret, key); !derived) return std::unexpected(std::move(derived.error()));

  // Each seal draws a new nonce because the key is the same for all seals under one secret, and
  // AES-GCM must not reuse a nonce under one key.
  auto nonce = dikto::crypto::random_bytes(kNonceBytes);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto sealed = dikto::crypto::aes256gcm_seal(key.view(), *nonce, plaintext);
  if (!sealed) return std::unexpected(std::move(sealed.error()));

  const Envelope envelope{
      .v = kEnvelopeVersion,
      .updated_at = std::string(updated_at),
      .nonce = encoding::base64_encode(*nonce),
      .ciphertext = encoding::base64_encode(*sealed),
  };
  return json::write_text<EnvelopeCodec>(envelope, json::Layout::Compact);
}

Result<std::string> open_provider_keys(std::string_view secret, std::string_view text) {
  auto envelope = json::read_whole_text<EnvelopeCodec>(text);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  if (envelope->v != kEnvelopeVersion) return fail(std::string(kUnsupportedEnvelope));
  auto nonce = encoding::base64_decode(envelope->nonce);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto sealed = encoding::base64_decode(envelope->ciphertext);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // A bad nonce length, a truncated ciphertext and an empty secret all give the same
  // decrypt_failed text, and these checks run before any key is derived.
  if (secret.empty() || nonce->size() != kNonceBytes || sealed->size() < kTagBytes) {
    return fail(std::string(kDecryptFailed));
  }
  // The subtraction cannot wrap because the tag-length check above passed; what remains is the
  // plaintext length.
  if (sealed->size() - kTagBytes > kMaxPlaintext) return fail(std::string(kDecryptFailed));

  Key key;
  if (Status derived = derive_key(secret, key); !derived) return std::unexpected(std::move(derived.error()));
  auto opened = dikto::crypto::aes256gcm_open(key.view(), *nonce, *sealed);
  if (!opened) return fail(std::string(kDecryptFailed));
  std::string plain = std::move(*opened);
  // Decrypted text that is not valid UTF-8 is wiped before the validator's error is returned.
  if (Status utf8 = text::validate_utf8(plain); !utf8) {
    wipe(plain);
    return std::unexpected(std::move(utf8.error()));
  }
  return plain;
}

Result<std::string> parse_envelope(std::string_view text) {
  // Only the JSON shape is checked here; the version and the base64 fields are not examined.
  auto envelope = json::read_whole_text<EnvelopeCodec>(text);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  return std::move(envelope->updated_at);
}

}  // namespace dikto::sync::crypto
