#pragma once
// Runs an awaitable to completion on the calling thread, on a private event
// loop, and returns its value (or rethrows its exception).
//
//   std::string text = async::block_on(fetch_text());
//
// It blocks the calling thread: never call it on a runtime worker; use
// async::block_on_off_runtime where the caller may be one.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace dikto::async {

template <class T>
T block_on(boost::asio::awaitable<T> task) {
  boost::asio::io_context loop(1);
  auto result = boost::asio::co_spawn(loop, std::move(task), boost::asio::use_future);
  loop.run();
  return result.get();
}

}  // namespace dikto::async
