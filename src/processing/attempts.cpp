/*
 * Runs the transcription stage as a loop of attempts. Each attempt gets a job through `start`,
 * with a child cancellation token. `wait_for_reply` then races the user's cancel against the reply
 * channel and an optional wall-clock deadline. A detached `progress_ticker` coroutine shares a
 * `TickerShared` with the loop: the loop publishes the current attempt number for the ticker's
 * overlay text, and `StopTicker` cancels the ticker when the loop's frame ends. A time-out retries
 * with a longer deadline from `next_deadline_secs`, and a retriable engine error waits out
 * `stt::retry_backoff`. The outcome holds a transcript, an error, or neither when cancelled.
 */
#include "processing/attempts.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async/cancel_signal.hpp"
#include "core/async/race.hpp"
#include "core/log.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kTarget = "dikto_voice";
constexpr std::uint32_t kMaxAttempts = 3;
using std::chrono::seconds;

// Truncates to whole seconds: 2.9 s gives 2. Zero or negative durations give 0, and values beyond
// `uint32_t` saturate at its maximum.
std::uint32_t whole_secs_u32(TaskClock::duration d) {
  const auto s = std::chrono::duration_cast<seconds>(d).count();
  if (s <= 0) return 0;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(s);
}

std::uint32_t clamp_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(v);
}

// Copies the context fields of `look` unchanged into every overlay update, so only the message and
// counters differ between updates.
state::OverlayState processing_look(const ProgressLook& look, std::optional<std::string> message,
                                    std::uint32_t elapsed, std::uint32_t expected, std::uint32_t attempt) {
  state::overlay_state::Processing p;
  p.message = std::move(message);
  p.elapsed_secs = elapsed;
  p.expected_secs = expected;
  p.attempt = attempt;
  p.is_voice_edit = look.is_voice_edit;
  p.context_active = look.context_active;
  p.context_label = look.context_label;
  p.context_sources = look.context_sources;
  return p;
}

// Sleeps until `deadline` unless `stop` is cancelled first; true when it slept.
boost::asio::awaitable<bool> sleep_unless(TaskClock& clock, CancellationToken stop, TaskClock::time_point deadline) {
  auto slept = co_await async::unless_cancelled(std::move(stop), clock.sleep_until(deadline));
  co_return slept.has_value();
}

// `stop` is cancelled only by `StopTicker`. `attempt` is written by the loop with release ordering
// and read by the ticker with acquire ordering; it starts at 1 so the first ticks show attempt 1.
struct TickerShared {
  CancellationToken stop;
  std::atomic<std::uint32_t> attempt{1};
};

boost::asio::awaitable<void> progress_ticker(std::shared_ptr<TaskClock> clock, std::shared_ptr<TickerShared> shared,
                                             CancellationToken cancel, ProgressLook look, std::uint32_t expected,
                                             OverlaySetter overlay) {
  // Tick times are `start + tick` seconds rather than one second after each update, so a slow
  // overlay call does not make the ticks drift. The elapsed value shown is the tick number, so the
  // first update, sent at once, already reports 1.
  const auto start = clock->now();
  // The tick counter stops at the `uint32_t` maximum instead of wrapping back to 0.
  for (std::uint32_t tick = 1;; tick = tick == std::numeric_limits<std::uint32_t>::max() ? tick : tick + 1) {
    if (shared->stop.is_cancelled() || cancel.is_cancelled()) co_return;
    const std::uint32_t attempt = shared->attempt.load(std::memory_order_acquire);
    overlay(processing_look(look, ticker_message(tick, attempt, expected, look.is_voice_edit), tick, expected,
                            attempt));
    const auto next = start + seconds(tick);
    // Only `stop` interrupts the sleep; a user cancel is noticed at the next tick's check.
    if (!co_await sleep_unless(*clock, shared->stop, next)) co_return;
  }
}

// One attempt's own token: cancelled with the task's, and by the loop when it
// stops waiting for the attempt.
class ChildToken {
 public:
  // The callback captures a copy of `child_` rather than `this`, and the destructor removes it, so
  // the parent holds no callback once the attempt's iteration ends.
  explicit ChildToken(const CancellationToken& parent) : parent_(parent) {
    id_ = parent_.on_cancel([child = child_] { child.cancel(); });
  }
  ~ChildToken() { parent_.remove_callback(id_); }
  ChildToken(const ChildToken&) = delete;
  ChildToken& operator=(const ChildToken&) = delete;
  const CancellationToken& token() const { return child_; }
  void abandon() const { child_.cancel(); }

 private:
  CancellationToken parent_;
  CancellationToken child_;
  std::uint64_t id_ = 0;
};

struct Reply {
  enum class Kind { Cancelled, Value, Closed, Deadline } kind = Kind::Cancelled;
  std::optional<AttemptResult> value;
};

// With a deadline, the outer race puts cancel at index 0, and the inner race puts the reply at
// index 0 and the timer at index 1. `outcome` maps these results to 0 for cancel, 1 for the reply
// and 2 for the deadline, so the two empty cases stay distinct.
boost::asio::awaitable<Reply> wait_for_reply(TaskClock& clock, const CancellationToken& cancel,
                                             async::OneshotReceiver<AttemptResult>& rx,
                                             std::optional<TaskClock::time_point> deadline) {
  using Received = async::Received<AttemptResult>;
  std::variant<std::monostate, Received, std::monostate> outcome;
  if (deadline) {
    auto raced = co_await async::race(async::wait_cancelled(cancel),
                                      async::race(rx.receive(), clock.sleep_until(*deadline)));
    if (raced.index() == 0) {
      outcome.emplace<0>();
    } else if (auto& inner = std::get<1>(raced); inner.index() == 0) {
      outcome.emplace<1>(std::move(std::get<0>(inner)));
    } else {
      outcome.emplace<2>();
    }
  } else {
    auto raced = co_await async::race(async::wait_cancelled(cancel), rx.receive());
    if (raced.index() == 0) {
      outcome.emplace<0>();
    } else {
      outcome.emplace<1>(std::move(std::get<1>(raced)));
    }
  }
  // Cancellation wins over a reply and over the deadline.
  if (outcome.index() == 0 || cancel.is_cancelled()) co_return Reply{Reply::Kind::Cancelled, std::nullopt};
  if (outcome.index() == 2) co_return Reply{Reply::Kind::Deadline, std::nullopt};
  auto& got = std::get<1>(outcome);
  // An empty `Received` means the channel closed without a value being sent.
  if (!got) co_return Reply{Reply::Kind::Closed, std::nullopt};
  co_return Reply{Reply::Kind::Value, std::move(*got)};
}

// Returns nullopt, meaning no deadline at all, when `now + secs` would pass the clock's largest
// time point; the check compares whole seconds of remaining room, so it cannot overflow.
std::optional<TaskClock::time_point> deadline_from(TaskClock::time_point now, std::uint64_t secs) {
  using Rep = TaskClock::duration::rep;
  const auto room = TaskClock::time_point::max() - now;
  const Rep per_sec = std::chrono::duration_cast<TaskClock::duration>(seconds(1)).count();
  if (secs > static_cast<std::uint64_t>(room.count() / per_sec)) return std::nullopt;
  return now + std::chrono::duration_cast<TaskClock::duration>(seconds(secs));
}

}  // namespace

// Worked examples: d=10 gives (31)/2 = 15. d=45 gives 136/2 = 68, which is capped to 60. Near
// overflow, `tripled` saturates instead of wrapping. The `max` keeps the result from dropping
// below d unless `cap` itself is smaller.
std::uint64_t next_deadline_secs(std::uint64_t d, std::uint64_t cap) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t tripled = d > (max - 1) / 3 ? max : 3 * d + 1;
  return std::min(std::max(d, tripled / 2), cap);
}

// Checks run in priority order. The retry text shows from attempt 2 on. "Slow response..." starts
// at tick max(8, expected/2): tick 22 for 45 s and tick 8 for 10 s. Ticks 1 and 2 show no text.
std::optional<std::string> ticker_message(std::uint32_t tick, std::uint32_t attempt, std::uint32_t expected_secs,
                                          bool is_voice_edit) {
  if (attempt >= 2) return "Retry " + std::to_string(attempt) + "/3";
  if (tick >= std::max<std::uint32_t>(8, expected_secs / 2)) return "Slow response...";
  if (tick <= 2) return std::nullopt;
  return is_voice_edit ? "Transforming..." : "Transcribing";
}

std::string failure_message(const stt::SttFailure& error, std::uint64_t final_deadline_secs) {
  // This also matches the loop's own "Transcription timed out" error, whose text is replaced by
  // the last deadline used.
  if (error.message.find("timed out") != std::string::npos) {
    return "Timed out after " + std::to_string(final_deadline_secs) + "s (last attempt deadline)";
  }
  return error.message;
}

boost::asio::awaitable<AttemptsOutcome> run_transcription_attempts(AttemptsInput input,
                                                                   std::shared_ptr<TaskClock> clock_handle,
                                                                   const AttemptStarter& start,
                                                                   OverlaySetter overlay) {
  TaskClock& clock = *clock_handle;
  AttemptsOutcome out;
  std::uint64_t deadline = input.first_deadline_secs;
  // The ticker's expected time stays the first deadline, at least 1 s, even after later attempts
  // get longer deadlines.
  const std::uint32_t expected = std::max<std::uint32_t>(1, clamp_u32(deadline));
  log::info(kTarget,
            "Starting transcription (provider will be created on OS thread, chunked + prompt chaining), timeout {}s",
            deadline);

  auto shared = std::make_shared<TickerShared>();
  {
    auto executor = co_await boost::asio::this_coro::executor;
    // The ticker keeps its own `shared_ptr`s to the clock and the shared state, so it may outlive
    // this frame until it sees `stop`.
    boost::asio::co_spawn(executor,
                          progress_ticker(clock_handle, shared, input.cancel, input.look, expected, overlay),
                          boost::asio::detached);
  }
  // Its destructor runs at every `co_return` below, which stops the ticker on every exit path.
  struct StopTicker {
    std::shared_ptr<TickerShared> shared;
    ~StopTicker() { shared->stop.cancel(); }
  } stop_ticker{shared};

  out.stt_start = clock.now();
  const CancellationToken& cancel = input.cancel;
  for (std::uint32_t n = 1;; ++n) {
    // Recorded before each attempt, so the outcome carries the deadline of the last attempt
    // started.
    out.final_deadline_secs = deadline;
    shared->attempt.store(n, std::memory_order_release);
    if (cancel.is_cancelled()) {
      log::info(kTarget, "Transcription cancelled by user");
      co_return out;
    }
    if (n >= 2) {
      // Shows the retry at once with the elapsed time since the first attempt, instead of waiting
      // for the ticker's next update.
      overlay(processing_look(input.look, "Retry " + std::to_string(n) + "/3",
                              whole_secs_u32(clock.now() - out.stt_start), expected, n));
    }
    ChildToken child(cancel);
    // Each attempt copies the original request and swaps in its own child token.
    TranscriptionJob job = input.request;
    job.cancel = child.token();
    auto rx = start(std::move(job));
    const auto armed = deadline_from(clock.now(), deadline);
    Reply reply = co_await wait_for_reply(clock, cancel, rx, armed);

    switch (reply.kind) {
      case Reply::Kind::Cancelled:
        // Cancels the child even if the parent's callback already did, so the attempt's thread is
        // told to stop in every cancelled case.
        child.abandon();
        log::info(kTarget, "Transcription cancelled by user (during wait)");
        out.last_error.reset();
        co_return out;
      case Reply::Kind::Closed:
        out.last_error = stt::SttFailure::plain("Transcription thread panicked");
        co_return out;
      case Reply::Kind::Value: {
        AttemptResult& result = *reply.value;
        if (result) {
          out.transcript = std::move(*result);
          out.last_error.reset();
          co_return out;
        }
        stt::SttFailure& e = result.error();
        if (cancel.is_cancelled() || stt::is_cancellation(e)) {
          log::info(kTarget, "Transcription cancelled by user (STT thread)");
          out.last_error.reset();
          co_return out;
        }
        const auto backoff = stt::retry_backoff(e, n);
        out.last_error = std::move(e);
        // A failure with no backoff is treated as not retriable and ends the loop with that error.
        if (!backoff) co_return out;
        log::info(kTarget, "Transcription error (retriable): {}", out.last_error->message);
        log::info(kTarget, "Transcription attempt {} failed (retriable), backing off {}s", n, backoff->count());
        if (!co_await sleep_unless(clock, cancel, clock.now() + *backoff)) {
          log::info(kTarget, "Transcription cancelled by user (during retry backoff)");
          out.last_error.reset();
          co_return out;
        }
        break;
      }
      case Reply::Kind::Deadline: {
        // The abandoned attempt keeps running until its thread notices the cancelled child token;
        // its reply channel is dropped when `rx` goes out of scope.
        child.abandon();
        log::warn(kTarget, "Transcription attempt {} hit wall-clock deadline after {}s", n, deadline);
        // `n` counts every attempt, including those that failed with retriable errors, so this
        // limit applies to the total.
        if (n >= kMaxAttempts) {
          out.last_error = stt::SttFailure::plain("Transcription timed out");
          co_return out;
        }
        // The pause after a time-out is 1 s after attempt 1 and 2 s after attempt 2; with the
        // defaults, the deadline grows from 45 s to 60 s.
        const std::uint64_t backoff = std::uint64_t{1} << (n - 1);
        deadline = next_deadline_secs(deadline, input.deadline_cap_secs);
        log::info(kTarget, "Retrying transcription after timeout: backoff {}s, next deadline {}s", backoff, deadline);
        if (!co_await sleep_unless(clock, cancel, clock.now() + seconds(backoff))) {
          log::info(kTarget, "Transcription cancelled by user (during timeout backoff)");
          out.last_error.reset();
          co_return out;
        }
        // Leaves the switch, not the loop. `child` is destroyed here, after the pause, before the
        // next attempt creates its own.
        break;
      }
    }
  }
}

}  // namespace dikto::processing
