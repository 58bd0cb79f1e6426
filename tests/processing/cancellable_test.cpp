/*
 * Tests for the helpers that race a coroutine stage against a CancellationToken, and for the two
 * calls built on them: the LLM call routed by credentials and the focus preparation.
 * run_cancellable gives std::nullopt when the token is or becomes cancelled, and otherwise the
 * stage's own result, errors included. cancellable_sleep gives true when a cancel ended the sleep
 * and false when the time simply ran out. FakeLlm can hold a request until the test answers it
 * through a oneshot channel, so a cancel can be made to land while the request is in flight.
 * FakeFocus records every call and the thread it ran on, and can answer ready, blocked or by
 * throwing.
 */
#include "processing/cancellable.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/async/block_on.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/runtime.hpp"
#include "core/async/runtime_thread.hpp"
#include "processing/focus_preparation.hpp"
#include "processing/llm_completion.hpp"

namespace dikto::processing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(RunCancellable, ATokenCancelledBeforehandNeverStartsTheStage) {
  CancellationToken token;
  token.cancel();
  int started = 0;
  auto stage = [&]() -> asio::awaitable<int> {
    ++started;
    co_return 1;
  };
  // std::nullopt stands for "cancelled". The sleep reports true even for 0 ms, and the stage body
  // never runs.
  EXPECT_EQ(async::block_on(run_cancellable(token, stage())), std::nullopt);
  EXPECT_TRUE(async::block_on(cancellable_sleep(token, 0ms)));
  EXPECT_EQ(started, 0);
}

TEST(RunCancellable, AStageAndACancelReadyTogetherGiveCancelled) {
  CancellationToken token;
  auto stage = [&]() -> asio::awaitable<std::string> {
    // The cancel comes inside the stage, before co_return, and cancellation still wins over the
    // ready value.
    token.cancel();  // the user cancels just as the stage completes
    co_return "done";
  };
  EXPECT_EQ(async::block_on(run_cancellable(token, stage())), std::nullopt);
}

TEST(RunCancellable, TheStagesOwnErrorIsItsOutput) {
  CancellationToken token;
  auto stage = []() -> asio::awaitable<Result<std::string>> { co_return fail("API key and model are required"); };
  // The stage's own error is its output, wrapped in the optional; it is not taken for a cancel.
  auto out = async::block_on(run_cancellable(token, stage()));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, Result<std::string>(fail("API key and model are required")));
}

TEST(CancellableSleep, EndsAtTheCancelWhateverItsLength) {
  async::Runtime rt({.worker_threads = 2});
  // Even a sleep of duration::max must end promptly when cancelled.
  for (auto length : {std::chrono::steady_clock::duration(10min), std::chrono::steady_clock::duration(24h * 365),
                      std::chrono::steady_clock::duration::max()}) {
    CancellationToken token;
    auto slept = rt.spawn_future(cancellable_sleep(token, length));
    // The pause lets the sleep begin, so the cancel arrives during the sleep and not before it.
    std::this_thread::sleep_for(20ms);  // let the sleep begin
    token.cancel();
    EXPECT_TRUE(slept.get()) << length.count();
  }
  CancellationToken untouched;
  // false means the sleep ran its full length without a cancel.
  EXPECT_FALSE(rt.spawn_future(cancellable_sleep(untouched, 1ms)).get());
}

// Records each request; a request can be held until the test answers it.
class FakeLlm : public LlmCompletions {
 public:
  std::vector<std::string> requests;
  Result<llm::PlainTextCompletion> answer = llm::PlainTextCompletion{"polished"};
  std::optional<async::OneshotReceiver<std::string>> held_reply;
  std::promise<void> request_started;
  bool late_reply_used = false;

  asio::awaitable<Result<llm::PlainTextCompletion>> complete_plain_text(std::string provider, std::string api_key,
                                                                        std::string model, std::string system_prompt,
                                                                        std::string user_message) override {
    requests.push_back("plain " + provider + "|" + api_key + "|" + model + "|" + system_prompt + "|" + user_message);
    // Without a held reply the answer comes back at once. Otherwise the receiver is moved out, so
    // only this request waits. request_started tells the test that the request is in flight.
    if (!held_reply) co_return answer;
    auto reply = std::move(*held_reply);
    held_reply.reset();
    request_started.set_value();
    auto got = co_await reply.receive();
    // Set only if the coroutine resumes after the reply arrives.
    late_reply_used = true;
    co_return llm::PlainTextCompletion{got ? *got : std::string("closed")};
  }
  asio::awaitable<Result<llm::PlainTextCompletion>> complete_with_dikto_cloud(std::string base_url,
                                                                              std::string credential,
                                                                              std::string system_prompt,
                                                                              std::string user_message) override {
    requests.push_back("cloud " + base_url + "|" + credential + "|" + system_prompt + "|" + user_message);
    co_return answer;
  }
};

const config::ModelCredentials kGroq{config::ModelCredentials::Provider{"groq", "gq-key", "openai/gpt-oss-20b"}};
const config::ModelCredentials kCloud{config::ModelCredentials::Cloud{"https://cloud.dikto.io", "tok"}};

TEST(CompleteWithCredentials, RoutesEachKindToItsClient) {
  FakeLlm llm;
  using Answer = Result<llm::PlainTextCompletion>;
  EXPECT_EQ(async::block_on(complete_with_credentials(llm, kGroq, "sys", "words")),
            Answer(llm::PlainTextCompletion{"polished"}));
  llm.answer = fail("Dikto Cloud monthly AI quota reached. Resets next month.");
  EXPECT_EQ(async::block_on(complete_with_credentials(llm, kCloud, "sys", "words")), llm.answer);
  // The cut-off flag comes through for both kinds.
  llm.answer = llm::PlainTextCompletion{"half", true};
  EXPECT_EQ(async::block_on(complete_with_credentials(llm, kGroq, "sys", "words")), llm.answer);
  EXPECT_EQ(async::block_on(complete_with_credentials(llm, kCloud, "sys", "words")), llm.answer);
  // Provider credentials reach complete_plain_text and Cloud credentials reach
  // complete_with_dikto_cloud, each with its arguments in order.
  EXPECT_EQ(llm.requests, (std::vector<std::string>{"plain groq|gq-key|openai/gpt-oss-20b|sys|words",
                                                    "cloud https://cloud.dikto.io|tok|sys|words",
                                                    "plain groq|gq-key|openai/gpt-oss-20b|sys|words",
                                                    "cloud https://cloud.dikto.io|tok|sys|words"}));
}

TEST(CompleteWithCredentials, ACancelledRequestsLateReplyIsNeverUsed) {
  async::Runtime rt({.worker_threads = 2});
  FakeLlm llm;
  auto [reply, receiver] = async::make_oneshot<std::string>();
  llm.held_reply.emplace(std::move(receiver));
  auto started = llm.request_started.get_future();
  CancellationToken token;

  auto polish = rt.spawn_future(run_cancellable(token, complete_with_credentials(llm, kGroq, "sys", "words")));
  // Waiting here makes the cancel hit a request already in flight.
  started.wait();  // the request is in flight
  token.cancel();
  EXPECT_FALSE(polish.get().has_value());
  // The reply arrives after all: nobody is left to take it.
  EXPECT_FALSE(reply.send("too late"));
  EXPECT_FALSE(llm.late_reply_used);
}

class FakeFocus : public FocusPreparer {
 public:
  enum class Behaviour { Ready, Blocked, Throws } behaviour = Behaviour::Ready;
  std::vector<std::string> calls;

  Status prepare_injection_target(std::optional<std::uint64_t> target_window, bool restore_focus) override {
    // Each call records the target (or "none"), the restore flag, and whether it ran on a runtime
    // worker thread.
    calls.push_back((target_window ? std::to_string(*target_window) : "none") + (restore_focus ? " restore" : "") +
                    (async::is_runtime_thread() ? " on a runtime worker" : ""));
    switch (behaviour) {
      case Behaviour::Ready:
        return ok();
      case Behaviour::Blocked:
        return fail("Windows Start menu or search has focus \xE2\x80\x94 close it and try again");
      case Behaviour::Throws:
        // spawn_focus_preparation is expected to turn this throw into a failure: "Focus
        // preparation task failed: task threw: " followed by the text.
        throw std::runtime_error("window went away");
    }
    // Not reached for any of the three behaviours.
    return ok();
  }
};

TEST(SpawnFocusPreparation, RunsOnTheBlockingPoolAndReportsEveryFailure) {
  async::Runtime rt({.worker_threads = 1});
  FakeFocus focus;
  auto run = [&](std::optional<std::uint64_t> target, bool restore) {
    return rt.spawn_future(spawn_focus_preparation(rt, focus, target, restore)).get();
  };

  // The target 0x2a is recorded as 42.
  EXPECT_EQ(run(0x2a, true), ok());
  focus.behaviour = FakeFocus::Behaviour::Blocked;
  EXPECT_EQ(run(std::nullopt, false),
            Status(fail("Windows Start menu or search has focus \xE2\x80\x94 close it and try again")));
  focus.behaviour = FakeFocus::Behaviour::Throws;
  EXPECT_EQ(run(7, true), Status(fail("Focus preparation task failed: task threw: window went away")));
  // No call is marked as running on a runtime worker, so the preparation ran on the blocking pool.
  EXPECT_EQ(focus.calls, (std::vector<std::string>{"42 restore", "none", "7 restore"}));
}

}  // namespace
}  // namespace dikto::processing
