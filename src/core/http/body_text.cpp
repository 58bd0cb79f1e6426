/*
 * Turns reply bodies into UTF-8 text. body_text checks for a byte-order mark first, then reads the
 * Content-Type charset through charset_of and hands any label other than UTF-8 to ICU through
 * decode_with. Anything ICU cannot take ends in lossy UTF-8 decoding.
 */
#include "core/http/body_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>

#include "core/text.hpp"

namespace dikto::http {
namespace {

// Lets unique_ptr close the ICU converter on every return of decode_with.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

bool is_utf8_label(std::string_view label) {
  return text::equals_ascii_ci(label, "utf-8") || text::equals_ascii_ci(label, "utf8") ||
         text::equals_ascii_ci(label, "unicode-1-1-utf-8");
}

// The body decoded from a charset ICU knows; none when it does not.
std::optional<std::string> decode_with(std::string_view body, const std::string& label) {
  // ICU takes the length as int32_t, so a larger body returns none and the caller falls back to
  // UTF-8.
  if (body.size() > INT32_MAX) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(label.c_str(), &status));
  // An unknown label makes ucnv_open fail, which returns none.
  if (U_FAILURE(status)) return std::nullopt;
  // Invalid input becomes U+FFFD (the converter's default substitution).
  icu::UnicodeString decoded(body.data(), static_cast<std::int32_t>(body.size()), converter.get(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  decoded.toUTF8String(out);
  return out;
}

}  // namespace

// The first charset parameter wins. Example: "text/html; charset=\"ISO-8859-1\"" gives at=9,
// next=npos, param "charset=\"ISO-8859-1\"", eq=7, and the result ISO-8859-1.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    const std::size_t next = content_type.find(';', at + 1);
    const std::string_view param = text::trim(content_type.substr(at + 1, next == std::string_view::npos
                                                                             ? std::string_view::npos
                                                                             : next - at - 1));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && text::equals_ascii_ci(text::trim(param.substr(0, eq)), "charset")) {
      std::string_view value = text::trim(param.substr(eq + 1));
      // Quotes are stripped only when both ends hold one; the size check keeps a lone quote from
      // counting as both.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    at = next;
  }
  return std::nullopt;
}

std::string body_text(std::string_view body, std::optional<std::string_view> content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return text::from_utf8_lossy(body.substr(3));
  // A UTF-16 body that ICU cannot decode yields an empty string, not the lossy UTF-8 text.
  if (body.starts_with("\xFF\xFE")) return decode_with(body.substr(2), "UTF-16LE").value_or("");
  if (body.starts_with("\xFE\xFF")) return decode_with(body.substr(2), "UTF-16BE").value_or("");
  const std::optional<std::string> label = content_type ? charset_of(*content_type) : std::nullopt;
  // UTF-8 labels skip ICU; a failed decode falls through to lossy UTF-8.
  if (label && !is_utf8_label(*label)) {
    if (auto decoded = decode_with(body, *label)) return std::move(*decoded);
  }
  return text::from_utf8_lossy(body);
}

std::string body_text(const Response& response) {
  return body_text(response.body, response.header("Content-Type"));
}

}  // namespace dikto::http
