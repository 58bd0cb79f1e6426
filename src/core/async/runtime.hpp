#pragma once
// The asynchronous runtime: worker threads that run tasks (C++20 coroutines on
// Boost.Asio), and a separate pool for blocking work.
//
//   async::Runtime rt;                                   // one worker per core
//   rt.spawn(refresh());                                 // detached; a failure is logged
//   rt.spawn(count(), [](Result<int> r) { ... });        // with a completion callback
//   int n = rt.spawn_future(count()).get();              // from a plain thread
//   // inside a task:
//   Result<std::string> text = co_await rt.spawn_blocking([] { return read_all(); });
//
// A g++ 12 fault to keep in mind in every coroutine: a lambda with captures
// of non-trivial type (or any other aggregate temporary) written inside a
// co_await expression is destroyed twice. Name it first:
//   auto work = [path] { return read_all(path); };          // not inline
//   auto text = co_await rt.spawn_blocking(std::move(work));
// Captures by reference or of plain values (ints, pointers) are harmless.
//
// Each task runs on its own strand, so its own steps never run at the same
// time. shutdown() (also run by the destructor) refuses new tasks, cancels the
// running ones (their pending awaits throw operation_aborted), waits for them
// to finish, then waits for the blocking work already handed out.

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "core/async/detail/wait.hpp"
#include "core/async/runtime_thread.hpp"
#include "core/result.hpp"

namespace dikto::async {

namespace asio = boost::asio;

// The text of an exception caught at a task's edge: its what(), or "unknown
// exception".
std::string describe_exception(std::exception_ptr error);

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 0;    // 0: one per core
    std::size_t blocking_threads = 0;  // 0: default (16)
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::size_t worker_count() const;

  // The runtime whose worker runs the calling thread; nullptr elsewhere.
  static Runtime* current();

  // An executor of the worker pool (no strand). Prefer spawn().
  asio::any_io_executor executor() const;

  // Runs `task` detached. An exception that escapes it is logged.
  template <class T>
  void spawn(asio::awaitable<T> task) {
    launch(std::move(task), [](std::exception_ptr error, auto&&...) {
      if (error) log_task_failure(error);
    });
  }

  // Runs `task` and calls on_done(Result<T>) on a worker when it ends; an
  // escaped exception becomes the error text. After shutdown, on_done gets
  // "runtime is shut down" at once, on the calling thread.
  template <class T, class OnDone>
  void spawn(asio::awaitable<T> task, OnDone on_done) {
    launch(std::move(task), [on_done = std::move(on_done)](std::exception_ptr error, auto... value) mutable {
      if (error) {
        on_done(Result<T>(fail(describe_exception(error))));
      } else if constexpr (sizeof...(value) == 1 || std::is_void_v<T>) {
        on_done(Result<T>(std::move(value)...));
      }
    });
  }

  // Runs `task`; the future gives its value or rethrows its exception (a task
  // refused or dropped at shutdown gives std::future_error).
  template <class T>
  std::future<T> spawn_future(asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    launch(std::move(task), [promise = std::move(promise)](std::exception_ptr error, auto... value) mutable {
      if (error) {
        promise.set_exception(error);
      } else if constexpr (sizeof...(value) == 1 || std::is_void_v<T>) {
        promise.set_value(std::move(value)...);
      }
    });
    return future;
  }

  // Runs `work` on the blocking pool and waits for it without holding a
  // worker. The error text is set when `work` threw ("task threw: " + what)
  // or the pool refused it; a Result returned by `work` comes back nested.
  // Cancelling the await abandons the result, not the work.
  template <class F>
  asio::awaitable<Result<std::invoke_result_t<F&>>> spawn_blocking(F work) {
    using R = std::invoke_result_t<F&>;
    co_return co_await detail::suspend<Result<R>>(
        [this, &work](std::shared_ptr<detail::Wait<Result<R>>> wait) {
          post_blocking([wait, work = std::move(work)]() mutable {
            Result<R> result = run_catching<R>(work);
            wait->try_complete(result);
          }, [wait] {
            Result<R> refused = fail("runtime is shut down");
            wait->try_complete(refused);
          });
        });
  }

  // Refuses new tasks, cancels the live ones, joins the workers, then the
  // blocking pool. Idempotent. Must not be called from a worker.
  void shutdown();

 private:
  struct Task;
  struct Impl;

  template <class T, class Handler>
  void launch(asio::awaitable<T> task, Handler handler) {
    std::shared_ptr<Task> slot = begin_task();
    if (!slot) {
      handler(std::make_exception_ptr(std::runtime_error("runtime is shut down")));
      return;
    }
    asio::co_spawn(task_executor(*slot), std::move(task),
                   asio::bind_cancellation_slot(
                       task_cancellation_slot(*slot),
                       [this, slot, handler = std::move(handler)](std::exception_ptr error, auto... value) mutable {
                         end_task(slot);
                         handler(error, std::move(value)...);
                       }));
  }

  template <class R, class F>
  static Result<R> run_catching(F& work) {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        return {};
      } else {
        return work();
      }
    } catch (...) {
      return fail("task threw: ", describe_exception(std::current_exception()));
    }
  }

  // Logs an exception that escaped a detached task (quietly when it is the
  // cancellation of shutdown).
  static void log_task_failure(std::exception_ptr error);
  std::shared_ptr<Task> begin_task();
  void end_task(const std::shared_ptr<Task>& task);
  static asio::any_io_executor task_executor(Task& task);
  static asio::cancellation_slot task_cancellation_slot(Task& task);
  // Runs `work` on the blocking pool, or `refused` on this thread after shutdown.
  void post_blocking(std::move_only_function<void()> work, std::move_only_function<void()> refused);

  std::unique_ptr<Impl> impl_;
};

}  // namespace dikto::async
