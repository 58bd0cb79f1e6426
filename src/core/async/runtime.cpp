/*
 * Runs tasks on a fixed set of worker threads that share one io_context, and blocking work on a
 * separate thread pool. Each spawned task gets its own strand and cancellation signal, and stays
 * in a shared list while it runs: begin_task adds it under the mutex unless shutdown has begun,
 * and end_task unlinks it when it completes. shutdown sets stopping, sends terminal cancellation
 * to each listed task on its strand, and drops the work guard so run() returns once the tasks
 * drain. It then joins the workers, clears the list and joins the blocking pool.
 */
#include "core/async/runtime.hpp"

#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include "core/log.hpp"

namespace dikto::async {

namespace {

constexpr std::string_view kTarget = "dikto_voice::runtime";
constexpr std::size_t kDefaultBlockingThreads = 16;

// Set by each worker for as long as it runs; is_runtime_thread and current read it, and shutdown
// uses it to spot a call from its own worker.
thread_local Runtime* t_current = nullptr;

std::size_t default_workers() {
  auto n = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when the count is unknown; one worker is kept in that case.
  return n == 0 ? 1 : n;
}

}  // namespace

bool is_runtime_thread() { return t_current != nullptr; }

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

struct Runtime::Task {
  explicit Task(asio::io_context& io) : strand(asio::make_strand(io)) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal stop;
  // pos points into Impl::tasks and may be used only while listed is true; listed stops end_task
  // from erasing twice or after shutdown cleared the list.
  std::list<std::shared_ptr<Task>>::iterator pos;
  bool listed = false;
};

struct Runtime::Impl {
  Impl(std::size_t workers, std::size_t blocking_threads)
      : io(static_cast<int>(workers)), work(io.get_executor()), blocking(blocking_threads) {}

  asio::io_context io;
  // Keeps io.run() from returning while no handler is queued; shutdown resets it so the workers
  // can leave.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  asio::thread_pool blocking;
  std::vector<std::thread> workers;

  std::mutex mu;
  bool stopping = false;
  bool joined = false;
  std::list<std::shared_ptr<Task>> tasks;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) {
  std::size_t workers = options.worker_threads ? options.worker_threads : default_workers();
  std::size_t blocking = options.blocking_threads ? options.blocking_threads : kDefaultBlockingThreads;
  impl_ = std::make_unique<Impl>(workers, blocking);
  impl_->workers.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([this] {
      t_current = this;
      for (;;) {
        try {
          // run() returns normally only once the io_context is out of work after the guard was
          // reset; a handler's exception leaves run(), is logged, and the loop enters run() again.
          impl_->io.run();
          break;
        } catch (...) {
          // A completion callback threw; the worker goes on.
          log::error(kTarget, "Task callback failed: {}", describe_exception(std::current_exception()));
        }
      }
      t_current = nullptr;
    });
  }
}

Runtime::~Runtime() { shutdown(); }

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }

Runtime* Runtime::current() { return t_current; }

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }

void Runtime::log_task_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    // This is what pending awaits throw after shutdown's terminal cancellation, so it is logged at
    // debug level only.
    if (e.code() == asio::error::operation_aborted) {
      log::debug(kTarget, "Task cancelled");
      return;
    }
    log::error(kTarget, "Task failed: {}", e.what());
  } catch (...) {
    log::error(kTarget, "Task failed: {}", describe_exception(std::current_exception()));
  }
}

std::shared_ptr<Runtime::Task> Runtime::begin_task() {
  auto task = std::make_shared<Task>(impl_->io);
  std::lock_guard lock(impl_->mu);
  if (impl_->stopping) return nullptr;
  // A std::list iterator stays valid while other entries are added or erased, so the stored
  // begin() can be erased later in constant time.
  impl_->tasks.push_front(task);
  task->pos = impl_->tasks.begin();
  task->listed = true;
  return task;
}

void Runtime::end_task(const std::shared_ptr<Task>& task) {
  std::lock_guard lock(impl_->mu);
  if (task->listed) {
    impl_->tasks.erase(task->pos);
    task->listed = false;
  }
}

asio::any_io_executor Runtime::task_executor(Task& task) { return task.strand; }

asio::cancellation_slot Runtime::task_cancellation_slot(Task& task) { return task.stop.slot(); }

void Runtime::post_blocking(std::move_only_function<void()> work, std::move_only_function<void()> refused) {
  {
    std::lock_guard lock(impl_->mu);
    // The check and the post happen under the mutex, so nothing is posted once the pool has been
    // joined; refused runs after the lock is released.
    if (!impl_->joined) {
      asio::post(impl_->blocking, std::move(work));
      return;
    }
  }
  refused();
}

void Runtime::shutdown() {
  std::list<std::shared_ptr<Task>> live;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->joined) return;
    impl_->stopping = true;
    // A copy, so tasks can be signalled without the mutex held; its shared_ptrs keep each Task
    // alive until the posts are queued.
    live = impl_->tasks;
  }
  // A worker cannot join itself, so the call returns here with stopping left set and new tasks
  // still refused.
  if (t_current == this) {
    log::error(kTarget, "Runtime shutdown called from its own worker; ignored");
    return;
  }
  // The cancellation signal of a task is only touched on the task's strand.
  for (auto& task : live) {
    asio::post(task->strand, [task] { task->stop.emit(asio::cancellation_type::terminal); });
  }
  live.clear();
  impl_->work.reset();
  for (auto& worker : impl_->workers) worker.join();
  {
    std::lock_guard lock(impl_->mu);
    impl_->joined = true;
    for (auto& task : impl_->tasks) task->listed = false;
    impl_->tasks.clear();
  }
  // Joined last, so blocking work already posted runs to its end; from here post_blocking refuses,
  // since joined is true.
  impl_->blocking.join();
}

}  // namespace dikto::async
