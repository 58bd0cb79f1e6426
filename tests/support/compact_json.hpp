#pragma once
// A record's compact JSON, as its write_json writes it (found by argument-
// dependent lookup in the record's namespace).

#include <string>

#include "core/json/writer.hpp"

namespace dikto::testing {

template <class T>
std::string compact(const T& value) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  write_json(w, value);
  return out;
}

}  // namespace dikto::testing
