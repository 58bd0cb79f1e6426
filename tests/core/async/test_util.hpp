#pragma once
// Small helpers for the async tests.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dikto::async_test {

// Lets every other ready handler of the executor run once.
inline boost::asio::awaitable<void> yield_now(int times = 1) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (int i = 0; i < times; ++i) co_await boost::asio::post(ex, boost::asio::use_awaitable);
}

template <class T>
boost::asio::awaitable<T> ready(T value) {
  co_return value;
}

}  // namespace dikto::async_test
