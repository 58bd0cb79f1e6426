#pragma once
// A race of two awaitables, with a fixed order between them.
//
//   auto r = co_await async::race(async::wait_cancelled(token), fetch());
//   if (r.index() == 0) { /* cancelled */ } else { use(std::get<1>(r)); }
//
//   auto v = co_await async::unless_cancelled(token, fetch());   // nullopt: cancelled
//
// Both branches run on the caller's executor. The first to finish wins and
// the other is cancelled and dropped (its result, if any, is never used).
// When both are finished by the time the race settles, the first listed wins,
// so a cancellation signal listed first beats a stage that completes in the
// same instant. An exception of the winning branch is rethrown. An awaitable
// of void counts as std::monostate; other result types must be default-
// constructible (Asio's requirement for a spawned coroutine's value).

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/cancel_signal.hpp"
#include "core/async/cancellation.hpp"

namespace dikto::async {

namespace detail {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
boost::asio::awaitable<RaceValue<T>> as_value(boost::asio::awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(task);
  }
}

}  // namespace detail

template <class A, class B>
boost::asio::awaitable<std::variant<detail::RaceValue<A>, detail::RaceValue<B>>> race(
    boost::asio::awaitable<A> first, boost::asio::awaitable<B> second) {
  using Out = std::variant<detail::RaceValue<A>, detail::RaceValue<B>>;
  auto executor = co_await boost::asio::this_coro::executor;
  // The group is a named variable, not a temporary of the co_await expression
  // (see the note on g++ 12 in runtime.hpp).
  auto group = boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(executor, detail::as_value(std::move(first)), boost::asio::deferred),
      boost::asio::co_spawn(executor, detail::as_value(std::move(second)), boost::asio::deferred));
  auto [order, error_a, value_a, error_b, value_b] =
      co_await std::move(group).async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  // The first branch wins when it finished first, or when it finished with a
  // value although the second was the first to report.
  if (order[0] == 0 || !error_a) {
    if (error_a) std::rethrow_exception(error_a);
    co_return Out(std::in_place_index<0>, std::move(value_a));
  }
  if (error_b) std::rethrow_exception(error_b);
  co_return Out(std::in_place_index<1>, std::move(value_b));
}

// Runs `stage` unless `token` is cancelled first. nullopt when the token was
// cancelled before the stage finished (already cancelled: the stage never
// starts). A stage of void gives std::monostate.
template <class T>
boost::asio::awaitable<std::optional<detail::RaceValue<T>>> unless_cancelled(CancellationToken token,
                                                                              boost::asio::awaitable<T> stage) {
  if (token.is_cancelled()) co_return std::nullopt;
  auto outcome = co_await race(wait_cancelled(token), std::move(stage));
  if (outcome.index() == 0) co_return std::nullopt;
  co_return std::move(std::get<1>(outcome));
}

}  // namespace dikto::async
