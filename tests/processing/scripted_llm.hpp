/*
 * Fakes the language-model client. Each completion call, plain or cloud, is appended to the
 * recorded requests under the mutex and then consumes the next scripted step. That step may
 * advance the shared ManualClock and cancel the public cancel_token, and then its reply is
 * returned. script() replaces the steps, rewinds the counter and clears the recorded requests, so
 * it belongs before the task runs. Calls past the end of the script are still recorded and get an
 * error result.
 */
#pragma once
// A language model that answers from a script, in order, and records what it
// was asked. A step can spend virtual time and cancel the dictation while it
// "thinks".

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/cancellation.hpp"
#include "llm/clients.hpp"
#include "processing/manual_clock.hpp"

namespace dikto::processing::testing {

// By default a step returns an empty completion, spends no time and cancels nothing.
struct LlmStep {
  Result<llm::PlainTextCompletion> reply = llm::PlainTextCompletion{};
  std::chrono::milliseconds spend{0};
  bool cancel = false;  // cancels `cancel_token` during the call
};
// Spends 400 ms of virtual time by default and sets the completion's second field to false.
inline LlmStep says(std::string text, std::chrono::milliseconds spend = std::chrono::milliseconds(400)) {
  return {llm::PlainTextCompletion{std::move(text), false}, spend, false};
}
// Sets the same field to true and spends no time.
inline LlmStep cut(std::string text) { return {llm::PlainTextCompletion{std::move(text), true}, {}, false}; }
// Returns a failed result carrying the given text, with no time spent.
inline LlmStep fails(std::string error) { return {std::unexpected(std::move(error)), {}, false}; }

struct LlmRequest {
  std::string provider;  // "dikto_cloud" for the maker's cloud
  std::string model;
  std::string system_prompt;
  std::string user_text;
};

class ScriptedLlm final : public llm::LlmCompletions {
 public:
  ScriptedLlm(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

  void script(std::vector<LlmStep> steps) {
    std::lock_guard lock(mu_);
    steps_ = std::move(steps);
    next_ = 0;
    requests_.clear();
  }
  std::vector<LlmRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  CancellationToken cancel_token;

  boost::asio::awaitable<Result<llm::PlainTextCompletion>> complete_plain_text(std::string provider, std::string,
                                                                              std::string model, std::string system,
                                                                              std::string user) override {
    // The second argument is dropped and never recorded.
    co_return step({std::move(provider), std::move(model), std::move(system), std::move(user)});
  }
  boost::asio::awaitable<Result<llm::PlainTextCompletion>> complete_with_dikto_cloud(std::string, std::string,
                                                                                    std::string system,
                                                                                    std::string user) override {
    // Cloud calls are recorded under fixed provider and model names, so tests can tell them apart
    // from plain calls.
    co_return step({"dikto_cloud", "server", std::move(system), std::move(user)});
  }

 private:
  Result<llm::PlainTextCompletion> step(LlmRequest request) {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
    // The request has already been recorded, so an unscripted call still shows up in requests().
    if (next_ >= steps_.size()) return std::unexpected(std::string("no scripted reply"));
    const LlmStep& s = steps_[next_++];
    // The clock is advanced before the cancel, so the token is cancelled at the later virtual
    // time.
    if (s.spend.count()) clock_->spend(s.spend);
    if (s.cancel) cancel_token.cancel();
    return s.reply;
  }

  std::shared_ptr<ManualClock> clock_;
  mutable std::mutex mu_;
  std::vector<LlmStep> steps_;
  // Index of the next unused step. Each step is consumed once.
  std::size_t next_ = 0;
  std::vector<LlmRequest> requests_;
};

}  // namespace dikto::processing::testing
