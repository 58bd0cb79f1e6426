/*
 * Serves a process table that a test builds: parent links in one map, running processes in a list,
 * and an own id fixed at construction (1000 unless given). Every accessor except own_process_id
 * takes the mutex, and reads return copies, so a test may change the table while the code under
 * test reads it.
 */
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

  // A running process in the snapshot (replacing one of the same id).
  void add_process(ProcessEntry entry) {
    std::lock_guard lock(mu_);
    // Replacing keeps pids unique. The replacement moves to the end of the snapshot order.
    std::erase_if(processes_, [&](const ProcessEntry& e) { return e.pid == entry.pid; });
    processes_.push_back(std::move(entry));
  }
  // How many snapshots were taken.
  int snapshots() {
    std::lock_guard lock(mu_);
    return snapshots_;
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
  std::vector<ProcessEntry> snapshot() override {
    std::lock_guard lock(mu_);
    // Counted on every call, even when the list is empty.
    ++snapshots_;
    return processes_;
  }

 private:
  std::mutex mu_;
  std::uint32_t own_;
  ProcessParents parents_;
  std::vector<ProcessEntry> processes_;
  int snapshots_ = 0;
};

}  // namespace dikto::platform::sim
