#pragma once
// The running processes and their parents.
//
// Backends: platform/sim (a table the test fills) and platform/linux (/proc).

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace dikto::platform {

using ProcessParents = std::unordered_map<std::uint32_t, std::uint32_t>;

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual std::uint32_t own_process_id() = 0;
  // Every running process whose parent is known, mapped to its parent's id.
  virtual ProcessParents parent_map() = 0;
  // One process's parent; none when the process is not running.
  virtual std::optional<std::uint32_t> parent_of(std::uint32_t pid) = 0;
};

}  // namespace dikto::platform
