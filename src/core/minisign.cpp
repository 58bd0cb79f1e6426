/*
 * Verifies minisign signatures with OpenSSL's Ed25519 and BLAKE2b-512. verify parses the four-line
 * signature file and compares its key id with the public key's. It checks the signature over
 * either the data or its BLAKE2b-512 digest, depending on the algorithm tag. It then checks the
 * global signature over the file signature followed by the trusted comment. parse_public_key and
 * key_id_hex prepare and display the key.
 */
#include "core/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/encoding.hpp"

namespace dikto::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The lines of a text, each without "\n" or "\r\n"; empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // find returns npos for a last line without a newline; min turns that into the text's end.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    // min keeps the removal within the text when no newline follows.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(key), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Any failure to build the key or the context counts as a failed check rather than an error.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Ed25519 runs in one-shot mode: no digest is named at init, and the whole message goes to
  // EVP_DigestVerify at once.
  return EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
    return fail("BLAKE2b-512 is not available");
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

struct SignatureFile {
  std::string algorithm;  // "Ed" (legacy) or "ED" (prehashed)
  std::string key_id;
  std::string signature;
  std::string comment;  // the trusted comment, without its prefix
  std::string global_signature;
};

Result<SignatureFile> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  // The indices count lines after empty ones are dropped, so blank lines between the entries do
  // not matter.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("not a minisign signature file");
  }
  auto signature = encoding::base64_decode(lines[1]);
  // The decoded line is the two-byte algorithm tag, the 8-byte key id and the 64-byte signature,
  // 74 bytes in all.
  if (!signature || signature->size() != 2 + kKeyIdBytes + kSignatureBytes) {
    return fail("the signature line is not a minisign signature");
  }
  auto global = encoding::base64_decode(lines[3]);
  if (!global || global->size() != kSignatureBytes) return fail("the trusted comment's signature is malformed");
  SignatureFile file;
  file.algorithm = signature->substr(0, 2);
  file.key_id = signature->substr(2, kKeyIdBytes);
  file.signature = signature->substr(2 + kKeyIdBytes);
  file.comment = std::string(lines[2].substr(kTrusted.size()));
  file.global_signature = std::move(*global);
  if (file.algorithm != "Ed" && file.algorithm != "ED") return fail("unsupported signature algorithm");
  return file;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  std::string_view line;
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    line = lines[1];
  } else if (lines.size() == 1) {
    line = lines[0];
  } else {
    return fail("not a minisign public key");
  }
  auto raw = encoding::base64_decode(line);
  // A key is 42 bytes: the tag "Ed", 8 bytes of key id and the 32-byte key; this tag is required
  // whichever signature kind is checked later.
  if (!raw || raw->size() != 2 + kKeyIdBytes + kKeyBytes || !raw->starts_with("Ed")) {
    return fail("not a minisign public key");
  }
  return PublicKey{raw->substr(2, kKeyIdBytes), raw->substr(2 + kKeyIdBytes)};
}

std::string key_id_hex(std::string_view key_id) {
  std::string hex;
  // Bytes are read from last to first, so a stored id 01 02 ... 08 prints as 0807060504030201.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) hex += fmt::format("{:02X}", static_cast<unsigned char>(*it));
  return hex;
}

Status verify(const PublicKey& key, std::string_view signature_file, std::string_view data) {
  auto file = parse_signature_file(signature_file);
  if (!file) return std::unexpected(file.error());
  if (file->key_id != key.key_id) {
    return fail(fmt::format("the signature was made with key {}, not with the trusted key {}",
                            key_id_hex(file->key_id), key_id_hex(key.key_id)));
  }
  std::string digest;
  if (file->algorithm == "ED") {
    auto hashed = blake2b512(data);
    if (!hashed) return std::unexpected(hashed.error());
    digest = std::move(*hashed);
    // data now views digest, which must outlive the verification calls below.
    data = digest;
  }
  if (!ed25519_verify(key.key, file->signature, data)) return fail("the signature does not match the file");
  // The global signature covers the raw signature bytes followed by the trusted comment text,
  // which ties the comment to this signature.
  if (!ed25519_verify(key.key, file->global_signature, file->signature + file->comment)) {
    return fail("the trusted comment does not match its signature");
  }
  return ok();
}

}  // namespace dikto::minisign
