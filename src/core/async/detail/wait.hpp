#pragma once
// One pending wait of an asynchronous primitive (lock, cancellation signal,
// one-shot channel, blocking call). A wait ends exactly once: completed by the
// primitive with a value, aborted by per-operation cancellation (a lost race,
// runtime shutdown), or abandoned when the primitive drops it. The waiting
// coroutine is always resumed on its own executor, never inside the call that
// completes it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace dikto::async::detail {

template <class T>
class Wait {
 public:
  virtual ~Wait() = default;

  // Hands `value` to the waiter. False, with `value` untouched, when the wait
  // has already ended.
  bool try_complete(T& value) {
    if (done_.exchange(true, std::memory_order_acq_rel)) return false;
    take_on_abort();
    deliver({}, std::optional<T>(std::move(value)));
    return true;
  }

  // Ends the wait with operation_aborted and runs the abort hook (which takes
  // the wait off the primitive's list). False when it had already ended.
  bool try_abort() {
    if (done_.exchange(true, std::memory_order_acq_rel)) return false;
    if (auto hook = take_on_abort()) hook();
    deliver(boost::asio::error::operation_aborted, std::nullopt);
    return true;
  }

  void set_on_abort(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_abort_ = std::move(hook);
  }

 protected:
  virtual void deliver(boost::system::error_code ec, std::optional<T> value) = 0;

 private:
  std::function<void()> take_on_abort() {
    std::lock_guard lock(mu_);
    return std::exchange(on_abort_, nullptr);
  }

  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::function<void()> on_abort_;
};

// A wait that resumes a completion handler (the suspended coroutine). While it
// lives it counts as outstanding work of the handler's executor.
template <class T, class Handler>
class HandlerWait final : public Wait<T> {
 public:
  explicit HandlerWait(Handler handler)
      : handler_(std::move(handler)),
        executor_(boost::asio::prefer(boost::asio::get_associated_executor(handler_),
                                      boost::asio::execution::outstanding_work.tracked)) {}

 private:
  void deliver(boost::system::error_code ec, std::optional<T> value) override {
    auto executor = std::move(executor_);
    boost::asio::post(executor, [handler = std::move(handler_), ec, value = std::move(value)]() mutable {
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      std::move(handler)(ec, std::move(value));
    });
  }

  Handler handler_;
  decltype(boost::asio::prefer(boost::asio::get_associated_executor(std::declval<Handler&>()),
                               boost::asio::execution::outstanding_work.tracked)) executor_;
};

// Suspends the calling coroutine on a new wait. `start` receives the wait and
// registers it with the primitive (completing it at once when it can); it
// should set an abort hook that unregisters it. Throws system_error
// (operation_aborted) when the wait is cancelled.
template <class T, class Start>
boost::asio::awaitable<T> suspend(Start start) {
  std::optional<T> value = co_await boost::asio::async_initiate<
      const boost::asio::use_awaitable_t<>&, void(boost::system::error_code, std::optional<T>)>(
      [&start](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto wait = std::make_shared<HandlerWait<T, decltype(handler)>>(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Wait<T>>(wait)](boost::asio::cancellation_type) {
            if (auto w = weak.lock()) w->try_abort();
          });
        }
        start(std::shared_ptr<Wait<T>>(wait));
      },
      boost::asio::use_awaitable);
  co_return std::move(*value);
}

}  // namespace dikto::async::detail
