#include "core/http/body_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>

#include "core/text.hpp"

namespace dikto::http {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

bool is_utf8_label(std::string_view charset) {
  return text::equals_ascii_ci(charset, "utf-8") || text::equals_ascii_ci(charset, "utf8");
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view param = content_type.substr(at + 1);
    const std::size_t end = param.find(';');
    at = end == std::string_view::npos ? end : at + 1 + end;
    param = text::trim(param.substr(0, end));
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !text::equals_ascii_ci(text::trim(param.substr(0, eq)), "charset")) continue;
    std::string_view value = text::trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

std::string body_text(const Response& response) {
  const std::string charset = charset_of(response.header("Content-Type").value_or(""));
  if (charset.empty() || is_utf8_label(charset) || response.body.size() > INT32_MAX) {
    return text::from_utf8_lossy(response.body);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset.c_str(), &status));
  if (U_FAILURE(status) || !converter) return text::from_utf8_lossy(response.body);
  // The default callback substitutes undecodable bytes.
  icu::UnicodeString decoded(response.body.data(), static_cast<int32_t>(response.body.size()), converter.get(),
                             status);
  if (U_FAILURE(status)) return text::from_utf8_lossy(response.body);
  std::string out;
  decoded.toUTF8String(out);
  return out;
}

}  // namespace dikto::http
