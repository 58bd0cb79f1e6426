#pragma once
// The shared machinery of AsyncMutex and AsyncRwLock: a lock with shared and
// exclusive holders and one first-in, first-out queue of waiters. A newcomer
// never overtakes a queued waiter, and a release hands the lock straight to
// the head of the queue (all consecutive shared waiters at once), so no waiter
// starves.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace dikto::async::detail {

template <class T>
class Wait;

class LockCore {
 public:
  enum class Mode { Shared, Exclusive };

  // Proof of holding the lock; releases it when destroyed.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();
    explicit operator bool() const { return core_ != nullptr; }

   private:
    friend class LockCore;
    Ticket(LockCore* core, Mode mode) : core_(core), mode_(mode) {}
    LockCore* core_ = nullptr;
    Mode mode_ = Mode::Exclusive;
  };

  LockCore() = default;
  LockCore(const LockCore&) = delete;
  LockCore& operator=(const LockCore&) = delete;

  boost::asio::awaitable<Ticket> acquire(Mode mode);
  Ticket acquire_blocking(Mode mode);
  std::optional<Ticket> try_acquire(Mode mode);

 private:
  struct Waiter {
    Mode mode;
    std::shared_ptr<Wait<Ticket>> wait;
  };

  bool free_for(Mode mode) const;  // ignoring the queue
  void take(Mode mode);
  void give_back(Mode mode);
  void release(Mode mode);
  // Hands the lock to the head of the queue for as long as it can.
  void grant_queued();
  void enqueue(Mode mode, std::shared_ptr<Wait<Ticket>> wait);

  std::mutex mu_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::list<Waiter> queue_;
};

}  // namespace dikto::async::detail
