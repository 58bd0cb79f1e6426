#pragma once
// A one-shot channel: one value from any thread to one awaiting task.
//
//   auto [tx, rx] = async::make_oneshot<Reply>();
//   std::thread([tx = std::move(tx)]() mutable { tx.send(work()); }).detach();
//   auto got = co_await rx.receive();
//   if (!got) { /* closed: the sender went away without sending */ }
//
// send() returns false (and drops the value) when the receiver is gone or a
// value was already sent. A sender destroyed without sending closes the
// channel, and receive() then gives ChannelClosed. A receive() raced and lost
// (or cancelled with its task) throws operation_aborted; a value sent later is
// kept for the next receive(). Destroying the receiver makes later sends fail.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/async/detail/wait.hpp"

namespace dikto::async {

struct ChannelClosed {
  bool operator==(const ChannelClosed&) const = default;
};

template <class T>
using Received = std::expected<T, ChannelClosed>;

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mu;
  std::optional<T> value;
  bool sent = false;
  bool received = false;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<Wait<Received<T>>> waiter;

  // The value or the closed outcome when one is due, else nullopt.
  std::optional<Received<T>> take_ready() {
    if (value) {
      Received<T> out(std::move(*value));
      value.reset();
      received = true;
      return out;
    }
    if (received || (sender_gone && !sent)) return Received<T>(std::unexpected(ChannelClosed{}));
    return std::nullopt;  // nothing yet, or a value on its way to a waiter
  }
};

}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mu);
    if (state_->sent || state_->receiver_gone) return false;
    state_->sent = true;
    Received<T> outcome(std::move(value));
    for (;;) {
      auto waiter = std::exchange(state_->waiter, nullptr);
      if (!waiter) {
        state_->value.emplace(std::move(*outcome));
        return true;
      }
      lock.unlock();
      bool taken = waiter->try_complete(outcome);
      lock.lock();
      if (taken) {
        state_->received = true;
        return true;
      }
      // That waiter was cancelled just now; another may have come meanwhile.
    }
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    std::unique_lock lock(state_->mu);
    state_->sender_gone = true;
    if (state_->sent) return;
    auto waiter = std::exchange(state_->waiter, nullptr);
    lock.unlock();
    Received<T> closed = std::unexpected(ChannelClosed{});
    if (waiter) waiter->try_complete(closed);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = delete;
  ~OneshotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->receiver_gone = true;
    state_->value.reset();
  }

  // The value, or ChannelClosed when the sender went away without sending or
  // the value was already received.
  boost::asio::awaitable<Received<T>> receive() {
    auto state = state_;
    if (!state) co_return std::unexpected(ChannelClosed{});
    {
      std::lock_guard lock(state->mu);
      if (auto ready = state->take_ready()) co_return std::move(*ready);
    }
    // Captured by reference: g++ 12 may destroy a non-trivial temporary of a
    // co_await expression twice.
    co_return co_await detail::suspend<Received<T>>([&state](std::shared_ptr<detail::Wait<Received<T>>> wait) {
      std::unique_lock lock(state->mu);
      if (auto ready = state->take_ready()) {
        lock.unlock();
        wait->try_complete(*ready);
        return;
      }
      state->waiter = wait;
      wait->set_on_abort([weak = std::weak_ptr(state), raw = wait.get()] {
        if (auto s = weak.lock()) {
          std::lock_guard lock(s->mu);
          if (s->waiter.get() == raw) s->waiter = nullptr;
        }
      });
    });
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace dikto::async
