#pragma once
// Blocking work that must never hold a runtime worker.
//
//   Status s = async::run_off_runtime([&] { return notifier.show(t, b); });
//   auto v = async::block_on_off_runtime(fetch());   // an awaitable
//
// On a plain thread the work runs right there. On a runtime worker it runs on
// one short-lived side thread, which is joined before the call returns (so the
// work may borrow from the caller); the calling worker waits meanwhile while
// the runtime's other workers go on. An exception of the work is rethrown in
// the caller either way.

#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/async/block_on.hpp"
#include "core/async/runtime_thread.hpp"

namespace dikto::async {

template <class F>
std::invoke_result_t<F> run_off_runtime(F&& work) {
  using R = std::invoke_result_t<F>;
  if (!async::is_runtime_thread()) return std::invoke(std::forward<F>(work));

  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  std::thread side([&] {
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(work));
        result.emplace(true);
      } else {
        result.emplace(std::invoke(std::forward<F>(work)));
      }
    } catch (...) {
      error = std::current_exception();
    }
  });
  side.join();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

template <class T>
T block_on_off_runtime(boost::asio::awaitable<T> task) {
  return run_off_runtime([&task] { return async::block_on(std::move(task)); });
}

}  // namespace dikto::async
