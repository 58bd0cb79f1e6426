#pragma once
// One audio session that was quieted for a dictation, with the volume it had
// before (its baseline).

#include <cstdint>
#include <string>

namespace dikto::media_control {

struct LedgerEntry {
  std::string session_id;      // compared byte for byte; empty when unknown
  std::uint32_t pid = 0;       // 0: unknown
  float original_volume = 0;   // 0.0 to 1.5 as recorded, 0.0 to 1.0 once loaded
  std::string app_name;        // compared ignoring ASCII case; may be empty

  bool operator==(const LedgerEntry&) const = default;
};

}  // namespace dikto::media_control
