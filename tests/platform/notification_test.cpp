/*
 * Checks that show_notification behaves the same whether called from a plain thread or from a
 * coroutine on an async::Runtime worker. Either way there is one notification titled Dikto with
 * the given body, even an empty one, and a notifier error comes back unchanged with nothing shown.
 * The only difference is the thread: a plain call shows the notification in place, while a call
 * from a task shows it on a thread other than the worker's.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "core/async/runtime.hpp"
#include "platform/notification.hpp"
#include "platform/sim/sim_notifier.hpp"

namespace {

using namespace dikto;
using platform::SimNotifier;
namespace asio = boost::asio;

struct Call {
  Status status;
  std::thread::id caller;
};

Call notify_from_plain_thread(SimNotifier& n, std::string message) {
  return {platform::show_notification(n, message), std::this_thread::get_id()};
}

Call notify_from_task(async::Runtime& rt, SimNotifier& n, std::string message) {
  // The message is captured by value; the notifier is captured by reference, which holds because
  // get() below waits for the task to finish.
  auto task = [&n, message]() -> asio::awaitable<Call> {
    co_return Call{platform::show_notification(n, message), std::this_thread::get_id()};
  };
  return rt.spawn_future(task()).get();
}

TEST(ShowNotification, SameNotificationFromAPlainThreadAndFromATask) {
  async::Runtime rt({.worker_threads = 1});
  for (std::string message : {"Saved to history", ""}) {
    SCOPED_TRACE("message '" + message + "'");
    SimNotifier plain_n;
    SimNotifier task_n;
    Call plain = notify_from_plain_thread(plain_n, message);
    Call task = notify_from_task(rt, task_n, message);
    ASSERT_TRUE(plain.status.has_value());
    ASSERT_TRUE(task.status.has_value());
    ASSERT_EQ(plain_n.shown().size(), 1u);
    ASSERT_EQ(task_n.shown().size(), 1u);
    for (const auto& shown : {plain_n.shown()[0], task_n.shown()[0]}) {
      EXPECT_EQ(shown.title, "Dikto");
      EXPECT_EQ(shown.body, message);
    }
    EXPECT_EQ(plain_n.shown()[0].thread, plain.caller);  // shown in place
    EXPECT_NE(task_n.shown()[0].thread, task.caller);    // moved off the worker
  }
}

TEST(ShowNotification, ServiceErrorComesBackUnchanged) {
  async::Runtime rt({.worker_threads = 1});
  SimNotifier n;
  n.fail_with("Notifications not authorized");
  EXPECT_EQ(notify_from_plain_thread(n, "hi").status, Status(fail("Notifications not authorized")));
  EXPECT_EQ(notify_from_task(rt, n, "hi").status, Status(fail("Notifications not authorized")));
  EXPECT_TRUE(n.shown().empty());
}

}  // namespace
