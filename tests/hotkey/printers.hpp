#pragma once
// Readable gtest output for the hotkey types.

#include <ostream>

#include "hotkey/key_code.hpp"

namespace dikto::hotkey {

inline void PrintTo(const KeyCode& key, std::ostream* os) { *os << key_name(key); }
inline void PrintTo(const ParsedHotkey& h, std::ostream* os) {
  *os << "{key=" << optional_key_name(h.key) << " ctrl=" << h.ctrl << " alt=" << h.alt << " shift=" << h.shift
      << " meta=" << h.meta << "}";
}

}  // namespace dikto::hotkey
