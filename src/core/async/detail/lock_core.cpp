/*
 * Grants shared or exclusive holds in queue order. try_acquire succeeds only when no one waits and
 * the lock is free, while acquire and acquire_blocking queue a Wait and then call grant_queued.
 * Destroying or overwriting a Ticket gives its hold back and grants queued waiters under the same
 * mutex. Coroutine waiters resume on their own executor, and blocking waiters wake a condition
 * variable.
 */
#include "core/async/detail/lock_core.hpp"

#include <condition_variable>

#include "core/async/detail/wait.hpp"
#include "core/async/runtime_thread.hpp"
#include "core/log.hpp"

namespace dikto::async::detail {

namespace {

// A waiter on a plain thread.
class BlockingWait final : public Wait<LockCore::Ticket> {
 public:
  // Blocks until deliver stores the ticket that grant_queued handed over.
  LockCore::Ticket get() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ticket_.has_value(); });
    return std::move(*ticket_);
  }

 private:
  void deliver(boost::system::error_code, std::optional<LockCore::Ticket> ticket) override {
    std::lock_guard lock(mu_);
    ticket_ = std::move(ticket);
    cv_.notify_one();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<LockCore::Ticket> ticket_;
};

}  // namespace

LockCore::Ticket::Ticket(Ticket&& other) noexcept
    : core_(std::exchange(other.core_, nullptr)), mode_(other.mode_) {}

// The lock this ticket already holds is released before it takes over the other one.
LockCore::Ticket& LockCore::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    if (core_) core_->release(mode_);
    core_ = std::exchange(other.core_, nullptr);
    mode_ = other.mode_;
  }
  return *this;
}

LockCore::Ticket::~Ticket() {
  if (core_) core_->release(mode_);
}

bool LockCore::free_for(Mode mode) const {
  return mode == Mode::Shared ? !writer_ : !writer_ && readers_ == 0;
}

void LockCore::take(Mode mode) {
  if (mode == Mode::Shared) {
    ++readers_;
  } else {
    writer_ = true;
  }
}

void LockCore::give_back(Mode mode) {
  if (mode == Mode::Shared) {
    --readers_;
  } else {
    writer_ = false;
  }
}

void LockCore::release(Mode mode) {
  std::lock_guard lock(mu_);
  give_back(mode);
  grant_queued();
}

void LockCore::grant_queued() {
  // Example: an exclusive holder releases with the queue [Shared, Shared, Exclusive]; both shared
  // waiters are granted (readers_ becomes 2), then the loop stops at the exclusive one.
  while (!queue_.empty() && free_for(queue_.front().mode)) {
    Waiter head = std::move(queue_.front());
    queue_.pop_front();
    take(head.mode);
    Ticket ticket(this, head.mode);
    if (!head.wait->try_complete(ticket)) {
      // The waiter was cancelled in the meantime: the ticket stays here unused.
      ticket.core_ = nullptr;
      give_back(head.mode);
    }
  }
}

void LockCore::enqueue(Mode mode, std::shared_ptr<Wait<Ticket>> wait) {
  queue_.push_back({mode, wait});
  // Runs on abort; finding the entry by raw pointer erases nothing once the waiter has already
  // been granted and popped.
  wait->set_on_abort([this, raw = wait.get()] {
    std::lock_guard lock(mu_);
    std::erase_if(queue_, [raw](const Waiter& w) { return w.wait.get() == raw; });
    // A cancelled head may have kept shared waiters behind it from the lock.
    grant_queued();
  });
}

std::optional<LockCore::Ticket> LockCore::try_acquire(Mode mode) {
  std::lock_guard lock(mu_);
  // A waiting queue refuses even a free lock, so a newcomer never overtakes.
  if (!queue_.empty() || !free_for(mode)) return std::nullopt;
  take(mode);
  return Ticket(this, mode);
}

boost::asio::awaitable<LockCore::Ticket> LockCore::acquire(Mode mode) {
  if (auto ticket = try_acquire(mode)) co_return std::move(*ticket);
  co_return co_await suspend<Ticket>([this, mode](std::shared_ptr<Wait<Ticket>> wait) {
    std::lock_guard lock(mu_);
    enqueue(mode, std::move(wait));
    grant_queued();  // the lock may have been released since try_acquire
  });
}

LockCore::Ticket LockCore::acquire_blocking(Mode mode) {
  if (auto ticket = try_acquire(mode)) return std::move(*ticket);
  // This only warns; the worker still blocks.
  if (is_runtime_thread()) {
    log::warn("dikto_voice::runtime", "Blocking lock taken on a runtime worker");
  }
  auto wait = std::make_shared<BlockingWait>();
  {
    std::lock_guard lock(mu_);
    enqueue(mode, wait);
    grant_queued();
  }
  // Waiting happens outside mu_, which release must lock to grant this waiter.
  return wait->get();
}

}  // namespace dikto::async::detail
