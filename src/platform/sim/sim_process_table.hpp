#pragma once
// A process table that the test fills.

#include <mutex>

#include "platform/process_table.hpp"

namespace dikto::platform::sim {

class SimProcessTable final : public ProcessTable {
 public:
  explicit SimProcessTable(std::uint32_t own_pid = 1000) : own_(own_pid) {}

  void set_parent(std::uint32_t pid, std::uint32_t parent) {
    std::lock_guard lock(mu_);
    parents_[pid] = parent;
  }

  std::uint32_t own_process_id() override { return own_; }
  ProcessParents parent_map() override {
    std::lock_guard lock(mu_);
    return parents_;
  }
  std::optional<std::uint32_t> parent_of(std::uint32_t pid) override {
    std::lock_guard lock(mu_);
    const auto it = parents_.find(pid);
    if (it == parents_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mu_;
  std::uint32_t own_;
  ProcessParents parents_;
};

}  // namespace dikto::platform::sim
