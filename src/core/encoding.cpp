/*
 * Implements base64 in four variants, generation and checking of UUID v4 text, and percent and
 * form encoding. The public percent and form functions are thin wrappers that pick the form flag
 * of one shared encoder and one shared decoder. Base64 decoding feeds 6-bit values into a bit
 * buffer, emits a byte each time 8 bits are available, then checks the group length and the bits
 * left over.
 */
#include "core/encoding.hpp"

#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

namespace dikto::encoding {

namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kHex[] = "0123456789ABCDEF";

bool is_url(Base64 kind) { return kind == Base64::Url || kind == Base64::UrlNoPad; }
bool is_padded(Base64 kind) { return kind == Base64::Standard || kind == Base64::Url; }

// Maps a character to its 6-bit value in the chosen alphabet; anything else, '=' included, gives
// -1.
int base64_value(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Example: "a b/" becomes "a%20b%2F" with form off and "a+b%2F" with form on.
std::string encode_percent(std::string_view bytes, bool form) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else if (form && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble then low nibble, upper-case: byte 0x2F becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::string> decode_percent(std::string_view text, bool form) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Bounds are checked before reading, so a '%' in one of the last two positions is an error,
      // never a read past the end.
      const int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return fail(fmt::format("Invalid percent-encoding at offset {}: '%' must be followed by two hex digits", i));
      }
      // The decoded byte may be any value, NUL included.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      // Only a literal '+' becomes a space; "%2B" still decodes to '+'.
      out.push_back(form && c == '+' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64 kind) {
  const std::string_view alphabet = is_url(kind) ? kUrlAlphabet : kStdAlphabet;
  std::string out;
  // Four characters per started 3-byte group: 5 bytes give 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits, then splits them into four 6-bit alphabet indexes.
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero. One leftover byte gives 2 characters and two give 3; "M"
    // encodes as "TQ", plus "==" when padded.
    const unsigned v = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0u);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (is_padded(kind)) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text, Base64 kind) {
  const bool url = is_url(kind);
  std::size_t data_len = text.size();
  if (is_padded(kind)) {
    if (text.size() % 4 != 0) {
      return fail(fmt::format("Invalid base64: length {} is not a multiple of 4", text.size()));
    }
    while (data_len > 0 && text.size() - data_len < 2 && text[data_len - 1] == '=') --data_len;
  }
  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const int v = base64_value(text[i], url);
    if (v < 0) {
      if (text[i] == '=') {
        return fail(fmt::format("Invalid base64: unexpected padding at offset {}", i));
      }
      return fail(fmt::format("Invalid base64: invalid character at offset {}", i));
    }
    // acc is shifted left without bound; unsigned wrap-around drops only high bits already
    // emitted, and the reads below use only the low bits.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // A lone character in the last group carries just 6 bits, never a whole byte, so a data length
  // of 5 is rejected.
  if (data_len % 4 == 1) {
    return fail(fmt::format("Invalid base64: length {} cannot be complete", data_len));
  }
  // The 2 or 4 bits left over must be zero: "QQ==" decodes to "A", while "QR==" is rejected.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail(fmt::format("Invalid base64: non-zero trailing bits at offset {}", data_len - 1));
  }
  return out;
}

Result<std::string> uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // OpenSSL's generator failing means the process has no entropy source:
    // an identifier that might repeat must not be handed out.
    return fail("Failed to generate random bytes for a UUID");
  }
  // Puts 4 in the version nibble of byte 6 and the bit pattern 10 at the top of byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 yields the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kLower[b[i] >> 4]);
    out.push_back(kLower[b[i] & 15]);
  }
  return out;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hyphens must sit at offsets 8, 13, 18 and 23; every other position takes a hex digit in
    // either case, and the version and variant bits are not checked.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : hex_value(text[i]) < 0) return false;
  }
  return true;
}

std::string percent_encode(std::string_view bytes) { return encode_percent(bytes, false); }
std::string form_encode(std::string_view bytes) { return encode_percent(bytes, true); }
Result<std::string> percent_decode(std::string_view text) { return decode_percent(text, false); }
Result<std::string> form_decode(std::string_view text) { return decode_percent(text, true); }

}  // namespace dikto::encoding
