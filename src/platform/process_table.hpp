#pragma once
// The running processes and their parents.
//
// Backends: platform/sim (a table the test fills) and platform/linux (/proc).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dikto::platform {

using ProcessParents = std::unordered_map<std::uint32_t, std::uint32_t>;

// One running process as the table saw it.
struct ProcessEntry {
  std::uint32_t pid = 0;
  // The executable's file name, else the name the system gives the process
  // (possibly cut short); raw bytes, not necessarily UTF-8.
  std::string name;
  // The executable's full path; none when the system does not tell it (a
  // process of another user, a kernel thread).
  std::optional<std::string> exe_path;
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual std::uint32_t own_process_id() = 0;
  // Every running process whose parent is known, mapped to its parent's id.
  virtual ProcessParents parent_map() = 0;
  // One process's parent; none when the process is not running.
  virtual std::optional<std::uint32_t> parent_of(std::uint32_t pid) = 0;
  // Every running process, read afresh, in no particular order. A process
  // that ends while the table is read may be left out.
  virtual std::vector<ProcessEntry> snapshot() = 0;
};

}  // namespace dikto::platform
