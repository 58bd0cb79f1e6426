/*
 * Reads environment variables and treats unset or non-UTF-8 values as absent; flag and level are
 * built on read, so they follow the same rule.
 */
#include "core/env.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace dikto::env {

std::optional<std::string> read(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  if (!text::validate_utf8(value)) return std::nullopt;
  return value;
}

bool flag(const char* name, std::initializer_list<std::string_view> accepted) {
  const auto value = read(name);
  if (!value) return false;
  for (std::string_view a : accepted) {
    if (*value == a) return true;
  }
  return false;
}

int level(const char* name) {
  const auto value = read(name);
  // An empty optional compares unequal to any string, so an unset variable falls through to 0.
  if (value == "1") return 1;
  if (value == "2") return 2;
  return 0;
}

}  // namespace dikto::env
