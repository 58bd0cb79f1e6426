#pragma once
// One value from a worker thread to a thread that waits for it with a time
// limit, on an injectable clock.
//
//   auto [tx, rx] = async::make_timed_oneshot<Reply>(waits);
//   std::thread([tx = std::move(tx)]() mutable { tx.send(work()); }).detach();
//   std::optional<Reply> got = rx.receive_within(800);   // none: too late, or no value
//
// A value counts only when it was sent before the limit, by the clock: a
// worker that sends later, or that ends without sending, gives none. After
// the receiver gave up, send() drops the value and returns false.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/waits.hpp"

namespace dikto::async {

namespace detail {
template <class T>
struct TimedSlot {
  explicit TimedSlot(std::shared_ptr<Waits> w) : waits(std::move(w)) {}
  std::shared_ptr<Waits> waits;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  std::uint64_t sent_at = 0;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class TimedSender {
 public:
  explicit TimedSender(std::shared_ptr<detail::TimedSlot<T>> slot) : slot_(std::move(slot)) {}
  TimedSender(TimedSender&&) = default;
  TimedSender& operator=(TimedSender&&) = default;
  ~TimedSender() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mu);
    slot_->sender_gone = true;
    slot_->cv.notify_all();
  }

  bool send(T value) {
    if (!slot_) return false;
    std::lock_guard lock(slot_->mu);
    if (slot_->receiver_gone || slot_->value) return false;
    slot_->sent_at = slot_->waits->now_ms();
    slot_->value = std::move(value);
    slot_->cv.notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::TimedSlot<T>> slot_;
};

template <class T>
class TimedReceiver {
 public:
  explicit TimedReceiver(std::shared_ptr<detail::TimedSlot<T>> slot)
      : slot_(std::move(slot)), started_at_(slot_->waits->now_ms()) {}
  TimedReceiver(TimedReceiver&&) = default;
  ~TimedReceiver() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mu);
    slot_->receiver_gone = true;
  }

  // Waits until limit_ms after the channel was made; the value sent by then.
  std::optional<T> receive_within(std::uint64_t limit_ms) {
    const std::uint64_t deadline = started_at_ + limit_ms;
    std::unique_lock lock(slot_->mu);
    slot_->waits->wait_until(lock, slot_->cv, deadline, [&] { return slot_->value || slot_->sender_gone; });
    slot_->receiver_gone = true;
    if (!slot_->value || slot_->sent_at > deadline) return std::nullopt;
    return std::move(slot_->value);
  }

 private:
  std::shared_ptr<detail::TimedSlot<T>> slot_;
  std::uint64_t started_at_;
};

template <class T>
std::pair<TimedSender<T>, TimedReceiver<T>> make_timed_oneshot(std::shared_ptr<Waits> waits) {
  auto slot = std::make_shared<detail::TimedSlot<T>>(std::move(waits));
  return {TimedSender<T>(slot), TimedReceiver<T>(slot)};
}

}  // namespace dikto::async
