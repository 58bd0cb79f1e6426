#pragma once
// A slot filled at most once: the first fill wins, a later fill is dropped.
// Reading is lock-free once filled; filling is safe from any thread.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace dikto {

template <class T>
class SetOnce {
 public:
  SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // True when this call filled the slot; false (value dropped) when it was full.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The stored value, or nullptr while empty.
  const T* get() const {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }
  T* get() { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  bool is_set() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace dikto
