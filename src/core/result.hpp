#pragma once
// Errors are values: a Result carries either the value or one human-readable
// message, written as a fixed context prefix followed by the cause.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace dikto {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// "prefix" + cause, for wrapping a lower layer's error.
inline std::unexpected<std::string> fail(std::string_view prefix, std::string_view cause) {
  std::string m;
  m.reserve(prefix.size() + cause.size());
  m.append(prefix).append(cause);
  return std::unexpected<std::string>(std::move(m));
}

inline Status ok() { return {}; }

}  // namespace dikto
