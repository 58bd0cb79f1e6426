#pragma once
// Asynchronous locks that own the value they guard.
//
//   async::AsyncMutex<Settings> settings(load());
//   {
//     auto guard = co_await settings.lock();     // in a task: waits without holding a worker
//     guard->language = "fr";
//   }                                            // released here
//   auto guard = settings.lock_blocking();       // on a plain thread
//   if (auto g = settings.try_lock()) { ... }    // never waits
//
//   async::AsyncRwLock<Registry> registry;
//   auto r = co_await registry.read();  auto w = co_await registry.write();
//
// Holding a guard across co_await is allowed. Waiters are served first come,
// first served (try_lock does not overtake them either). A waiting lock() is
// cancellable: raced and lost, or cancelled with its task, it throws
// operation_aborted and takes nothing. lock_blocking() must not be used on a
// runtime worker (it logs a warning there) and must not be given a lock the
// caller already holds.

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/async/detail/lock_core.hpp"

namespace dikto::async {

// A held lock on a value of type V (const V for shared holders).
template <class V>
class LockGuard {
 public:
  LockGuard() = default;  // holds nothing
  explicit operator bool() const { return value_ != nullptr; }
  V& operator*() const { return *value_; }
  V* operator->() const { return value_; }
  V* get() const { return value_; }

 private:
  template <class>
  friend class AsyncMutex;
  template <class>
  friend class AsyncRwLock;
  LockGuard(detail::LockCore::Ticket ticket, V* value) : ticket_(std::move(ticket)), value_(value) {}

  detail::LockCore::Ticket ticket_;
  V* value_ = nullptr;
};

template <class T = std::monostate>
class AsyncMutex {
 public:
  using Guard = LockGuard<T>;

  template <class... Args>
  explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  boost::asio::awaitable<Guard> lock() {
    auto ticket = co_await core_.acquire(Mode::Exclusive);
    co_return Guard(std::move(ticket), &value_);
  }
  Guard lock_blocking() { return Guard(core_.acquire_blocking(Mode::Exclusive), &value_); }
  std::optional<Guard> try_lock() {
    auto ticket = core_.try_acquire(Mode::Exclusive);
    if (!ticket) return std::nullopt;
    return Guard(std::move(*ticket), &value_);
  }

 private:
  using Mode = detail::LockCore::Mode;
  detail::LockCore core_;
  T value_;
};

template <class T = std::monostate>
class AsyncRwLock {
 public:
  using ReadGuard = LockGuard<const T>;
  using WriteGuard = LockGuard<T>;

  template <class... Args>
  explicit AsyncRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  boost::asio::awaitable<ReadGuard> read() {
    auto ticket = co_await core_.acquire(Mode::Shared);
    co_return ReadGuard(std::move(ticket), &value_);
  }
  boost::asio::awaitable<WriteGuard> write() {
    auto ticket = co_await core_.acquire(Mode::Exclusive);
    co_return WriteGuard(std::move(ticket), &value_);
  }
  ReadGuard read_blocking() { return ReadGuard(core_.acquire_blocking(Mode::Shared), &value_); }
  WriteGuard write_blocking() { return WriteGuard(core_.acquire_blocking(Mode::Exclusive), &value_); }
  std::optional<ReadGuard> try_read() { return try_take<ReadGuard>(Mode::Shared); }
  std::optional<WriteGuard> try_write() { return try_take<WriteGuard>(Mode::Exclusive); }

 private:
  using Mode = detail::LockCore::Mode;
  template <class G>
  std::optional<G> try_take(Mode mode) {
    auto ticket = core_.try_acquire(mode);
    if (!ticket) return std::nullopt;
    return G(std::move(*ticket), &value_);
  }
  detail::LockCore core_;
  T value_;
};

}  // namespace dikto::async
