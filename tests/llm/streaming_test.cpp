// The streamed chat: the reader of the event stream on its own, then whole
// exchanges against a fake provider and a recorded stream served in random
// pieces by a small Python server.

#include "llm/streaming.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>

#include "llm_fixture.hpp"

namespace dikto::llm {
namespace {

using testing::json_reply;
using testing::LlmTest;
using testing::ScriptedReply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One "data:" line of a chunk.
std::string event_line(std::string_view content, std::optional<std::string> finish = std::nullopt) {
  // The chunk has one choice at index 0. Its finish_reason is JSON null unless finish is given, so
  // event_line("a", "length") marks a cut-off answer. The trailing "\n\n" closes the event with a
  // blank line.
  const nlohmann::json chunk = {
      {"id", "c"},
      {"object", "chat.completion.chunk"},
      {"choices", {{{"index", 0}, {"delta", {{"content", content}}}, {"finish_reason", finish ? nlohmann::json(*finish) : nlohmann::json()}}}}};
  return "data: " + chunk.dump() + "\n\n";
}

// Holds every partial the reader reports, in order. sink captures this, so a Partials must outlive
// any reader it is handed to.
struct Partials {
  std::vector<std::string> seen;
  // The returned callback copies each string_view into seen, so the stored text stays valid after
  // the reader's buffer changes.
  ChatStreamReader::OnProgress sink() {
    return [this](std::string_view partial) { seen.emplace_back(partial); };
  }
};

// Only "a", "b" and "c" should reach the answer. The capitalised DATA line, the non-JSON and null
// payloads, the chunks without a choice or delta, and the second choice's "Y" are all skipped. The
// last line has no line feed, so its text is held back.
TEST(ChatStreamReader, LineRules) {
  async::VirtualTime clock;
  Partials partials;
  ChatStreamReader reader(clock, partials.sink());
  // feed returns true while the stream should go on. It turns false once [DONE] has been read.
  EXPECT_TRUE(reader.feed(
      "data:{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"          // no blank after the colon
      "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n"       // CRLF
      "DATA: {\"choices\":[{\"delta\":{\"content\":\"X\"}}]}\n"         // capitals
      "event: message\n: a comment\n\n   \n"                            // other fields, blank lines
      "data: not json\ndata: {\"choices\":null}\n"                      // unreadable payloads
      "data: {\"choices\":[]}\ndata: {\"choices\":[{\"index\":0}]}\n"   // no choice, no delta
      "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}},{\"delta\":{\"content\":\"Y\"}}]}\n"  // first choice only
      "data: {\"choices\":[{\"delta\":{\"con"));
  EXPECT_EQ(reader.answer(), "abc");
  // A chunk split over two blocks counts once its line feed arrives.
  EXPECT_TRUE(reader.feed("tent\":\"d\"}}]}"));
  EXPECT_EQ(reader.answer(), "abc");
  // Two lines in one block, in order; a line of invalid UTF-8 is read lossily.
  EXPECT_TRUE(reader.feed("\n" + event_line("e") + "data: {\"choices\":[{\"delta\":{\"content\":\"\xFF\"}}]}\n"));
  EXPECT_EQ(reader.answer(), "abcde\uFFFD");
  // [DONE] ends the reading; what follows it is ignored.
  EXPECT_FALSE(reader.feed("data: [DONE]\n" + event_line("Z")));
  // After [DONE], every later feed still returns false and adds nothing to the answer.
  EXPECT_FALSE(reader.feed(event_line("Z")));
  EXPECT_EQ(reader.answer(), "abcde\uFFFD");
  EXPECT_TRUE(reader.done());
  EXPECT_TRUE(partials.seen.empty());  // the clock never moved
}

TEST(ChatStreamReader, TruncationSticks) {
  async::VirtualTime clock;
  // No progress callback is given, so the reader must work without one.
  ChatStreamReader reader(clock, nullptr);
  reader.feed(event_line("a") + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n");
  EXPECT_TRUE(reader.truncated());
  // A later "stop" does not clear the truncation flag, but its content is still appended.
  reader.feed(event_line("b", "stop"));
  EXPECT_TRUE(reader.truncated());
  EXPECT_EQ(reader.answer(), "ab");
}

// Pieces 10 ms apart: a report every third piece, without the answer's
// leading white space; pieces without content move nothing.
TEST(ChatStreamReader, ReportsAtMostEvery30Ms) {
  // The clock starts at 1000 ms and each piece first advances it 10 ms. Pieces 3, 6 and 9 land at
  // 1030, 1060 and 1090 ms, each 30 ms after the previous report. Piece 10, at 1100 ms, is only 10
  // ms past the last report and is not reported.
  async::VirtualTime clock(1000);
  Partials partials;
  ChatStreamReader reader(clock, partials.sink());
  for (int i = 1; i <= 10; ++i) {
    clock.advance(10);
    // The first piece carries " \n1". The answer keeps that white space, but the reports drop it.
    reader.feed(event_line(i == 1 ? " \n1" : std::to_string(i)));
  }
  EXPECT_EQ(reader.answer(), " \n12345678910");
  EXPECT_THAT(partials.seen, ElementsAre("123", "123456", "123456789"));
  // 100 ms later the interval has passed. Still, an empty content and a role-only delta add no
  // text, so neither brings a report.
  clock.advance(100);
  reader.feed(event_line(""));
  reader.feed("data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n");
  EXPECT_EQ(partials.seen.size(), 3U);
}

// The notch: every report, with the steady time it arrived at.
class RecordingNotch : public NotchProgress {
 public:
  // Runs on whichever thread reports, so every append happens under mu_. Without clock_ the
  // recorded time is 0. on_report_ is called while mu_ is held, so it must not call reports(),
  // partials() or times().
  void emit_notch_progress(const NotchProgressReport& report) override {
    std::lock_guard lock(mu_);
    reports_.push_back(report);
    at_ms_.push_back(clock_ ? clock_->last.load() : 0);
    if (on_report_) on_report_();
  }
  // Returns a copy, so callers can inspect it while reports may still arrive.
  std::vector<NotchProgressReport> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::vector<std::string> partials() {
    std::vector<std::string> out;
    // A report without partial_text shows as "<null>", so it stays visible in list comparisons.
    for (const auto& r : reports()) out.push_back(r.partial_text.value_or("<null>"));
    return out;
  }
  std::vector<std::uint64_t> times() {
    std::lock_guard lock(mu_);
    return at_ms_;
  }

  // The real clock, remembering its last reading (the reader's instant of a
  // report).
  struct Clock : async::Waits {
    std::atomic<std::uint64_t> last{0};
    // Every reading is stored in last before it is returned. The other waits forward unchanged to
    // the real clock.
    std::uint64_t now_ms() override { return last = async::real_waits().now_ms(); }
    void sleep_ms(std::uint64_t ms) override { async::real_waits().sleep_ms(ms); }
    boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override { return async::real_waits().pause_ms(ms); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline_ms,
                    const std::function<bool()>& done) override {
      async::real_waits().wait_until(lock, cv, deadline_ms, done);
    }
  };
  // Set by a test before streaming, so each report gets stamped with the clock's last reading.
  std::shared_ptr<Clock> clock_;
  std::function<void()> on_report_;

 private:
  std::mutex mu_;
  std::vector<NotchProgressReport> reports_;
  std::vector<std::uint64_t> at_ms_;
};

class StreamingChat : public LlmTest {
 protected:
  NotchProgressContext context() {
    return {.notch = notch,
            .command_id = "builtin-ask-dikto",
            .command_name = "Ask",
            .instruction = "what opens",
            .target_app_label = "Notes"};
  }
  Result<PlainTextCompletion> stream(std::string provider, std::string key = "k", std::string model = "gpt-5.6-luna",
                                     std::optional<Transport> with = std::nullopt) {
    // run drives the coroutine to its result. The fixture's transport is used unless one is passed
    // in. The system prompt is "S" and the user prompt is "U".
    return run(stream_chat_completion(with.value_or(transport()), std::move(provider), std::move(key),
                                      std::move(model), "S", "U", context()));
  }
  // The stream request gets `streamed`, the one-shot fallback `plain`.
  void answer(std::string path, ScriptedReply streamed, ScriptedReply plain) {
    // The replies are captured by value, so the handler keeps them after answer returns. The
    // choice relies on the body containing the compact text "\"stream\":true", with no space after
    // the colon.
    server.on("POST", path, [=](const testing::CapturedRequest& r) {
      return r.body.find("\"stream\":true") != std::string::npos ? streamed : plain;
    });
  }
  // With hold_open the connection stays open after the last chunk. Reading then ends only on
  // [DONE], cancellation or a time-out.
  static ScriptedReply sse(std::vector<std::string> chunks, test::Millis delay = test::Millis(0),
                           bool hold_open = false) {
    return ScriptedReply{.content_type = "text/event-stream",
                         .chunks = std::move(chunks),
                         .chunk_delay = delay,
                         .hold_open = hold_open};
  }
  static ScriptedReply plain_answer(std::string text) {
    // nlohmann::json(text).dump() quotes and escapes the text, so any string becomes a valid JSON
    // content value.
    return json_reply(R"({"choices":[{"message":{"role":"assistant","content":)" + nlohmann::json(text).dump() +
                      R"(},"finish_reason":"stop"}]})");
  }

  // Each test starts with a fresh notch, and a test may replace it.
  std::shared_ptr<RecordingNotch> notch = std::make_shared<RecordingNotch>();
};

TEST_F(StreamingChat, StreamsIntoTheNotch) {
  // Joined, the three pieces read "  Hello world!\n". Trimming at both ends leaves "Hello world!".
  answer("/v1/chat/completions", sse({event_line("  Hello"), event_line(" world"), event_line("!\n", "stop"), "data: [DONE]\n\n"}),
         plain_answer("fallback"));
  // The key " k " is passed untrimmed. The request must carry it as "k".
  EXPECT_EQ(stream("openai", " k "), (PlainTextCompletion{"Hello world!", false}));
  ASSERT_EQ(server.request_count(), 1U);
  const auto sent = server.last_request();
  EXPECT_EQ(sent.body,
            R"({"model":"gpt-5.6-luna","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
            R"("stream":true,"temperature":0.2,"reasoning_effort":"none","max_completion_tokens":4096})");
  EXPECT_EQ(sent.header("Authorization"), "Bearer k");  // trimmed here
  EXPECT_EQ(sent.header("HTTP-Referer"), std::nullopt);
  // Exactly one report arrives, carrying the whole trimmed answer and the stage text "Streaming…".
  EXPECT_EQ(notch->reports(), (std::vector<NotchProgressReport>{{.command_id = "builtin-ask-dikto",
                                                                 .command_name = "Ask",
                                                                 .instruction = "what opens",
                                                                 .stage = "Streaming\u2026",
                                                                 .context_sources = {},
                                                                 .partial_text = "Hello world!",
                                                                 .target_app_label = "Notes"}}));

  // The "OpenRouter" provider posts to /api/v1/chat/completions. A stream that ends without [DONE]
  // still gives its text.
  answer("/api/v1/chat/completions", sse({event_line("x")}), plain_answer("fallback"));
  EXPECT_EQ(stream("OpenRouter", "k", "x/y"), (PlainTextCompletion{"x", false}));
  EXPECT_EQ(server.last_request().header("X-Title"), "Dikto");
}

TEST_F(StreamingChat, RecordedStreamInRandomPieces) {
  const std::string python = testing::python3();
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const dikto::testing::StreamServer stream_server(DIKTO_FIXTURES_DIR "/llm/openai_stream.txt");
  ASSERT_FALSE(stream_server.port().empty()) << "the stream server did not start";
  http::set_endpoint(http::Service::OpenAi, stream_server.base_url());

  // The answer as one block would give it.
  std::ifstream recorded(DIKTO_FIXTURES_DIR "/llm/openai_stream.txt", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
  async::VirtualTime clock;
  ChatStreamReader one_block(clock, nullptr);
  // The recording ends with [DONE], so reading it as one block returns false.
  EXPECT_FALSE(one_block.feed(whole));
  const std::string expected =
      "Sure \u2014 here is a short answer.\n\nThe caf\u00e9 on Rue Lepic opens at 8 a.m. and closes at 6 p.m.; it "
      "serves cr\u00eapes, coffee and \U0001F375 tea. Prices start at \u20ac4.50.\n\n1. Arrive early: the terrace "
      "fills by 9.\n2. Cash and cards are both accepted.";
  EXPECT_EQ(one_block.answer(), expected);

  // Six requests alternate LF and CRLF line ends. Each must give exactly the one-block answer, so
  // no split point may change the text.
  for (int request = 0; request < 6; ++request) {  // LF and CRLF in turn
    EXPECT_EQ(stream("openai"), (PlainTextCompletion{expected, false})) << "request " << request;
    EXPECT_EQ(notch->partials().back(), expected) << "request " << request;
  }
}

// Pieces 10 ms apart give reports at least 30 ms apart, then the final one.
TEST_F(StreamingChat, ThrottledReports) {
  std::vector<std::string> pieces;
  std::string whole;
  for (int i = 0; i < 15; ++i) {
    // The pieces are "w0 " through "w14 ". The same text is built up in whole.
    pieces.push_back(event_line("w" + std::to_string(i) + " "));
    whole += "w" + std::to_string(i) + " ";
  }
  pieces.push_back("data: [DONE]\n\n");
  // The trailing space of "w14 " is dropped to match the trimmed answer.
  whole.pop_back();  // the answer is trimmed
  answer("/openai/v1/chat/completions", sse(pieces, test::Millis(10)), plain_answer("fallback"));
  // With the recording clock, each report gets the instant at which the reader took the time.
  notch->clock_ = std::make_shared<RecordingNotch::Clock>();
  Transport t = transport();
  t.waits = notch->clock_.get();
  EXPECT_EQ(stream("groq", "k", "m", t), (PlainTextCompletion{whole, false}));
  const auto partials = notch->partials();
  const auto times = notch->times();
  // At least one report comes on the way plus the final one. Fewer than 15 shows that pieces were
  // throttled.
  ASSERT_GE(partials.size(), 2U);
  EXPECT_LT(partials.size(), 15U);
  EXPECT_EQ(partials.back(), whole);
  // The last gap is not checked, because the final report may follow the previous one by less than
  // 30 ms.
  for (std::size_t i = 1; i + 1 < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 30U) << i;
}

TEST_F(StreamingChat, DoneEndsAHeldOpenStream) {
  // The second chunk carries "b", then [DONE], then "Z" on a held-open connection. The result "ab"
  // shows that reading stops at [DONE].
  answer("/v1/chat/completions", sse({event_line("a"), event_line("b") + "data: [DONE]\n\n" + event_line("Z")}, test::Millis(0), true),
         plain_answer("fallback"));
  Transport t = transport();
  t.client = http::Client(http::ClientOptions{.timeout = std::chrono::seconds(10)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stream("openai", "k", "m", t), (PlainTextCompletion{"ab", false}));
  // With a 10 s client time-out, finishing well under 5 s shows that [DONE] ended the transfer
  // rather than the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // There is one request, so no fallback was tried.
  EXPECT_EQ(server.request_count(), 1U);
}

TEST_F(StreamingChat, TruncatedOrBlankAnswers) {
  answer("/v1/chat/completions",
         sse({event_line("a", "length"), event_line("b", "stop"), "data: [DONE]\n\n"}), plain_answer("fallback"));
  // The first piece's finish reason "length" marks the answer truncated even though a "stop"
  // follows.
  EXPECT_EQ(stream("openai"), (PlainTextCompletion{"ab", true}));
  // Only white space arrives, so the trimmed answer is empty.
  answer("/v1/chat/completions", sse({event_line("  "), event_line("\n"), "data: [DONE]\n\n"}), plain_answer("fallback"));
  const std::size_t reports = notch->reports().size();
  // On a clock that stands still no piece is reported on the way (a blank
  // piece may be, after 30 ms): only the final report could show.
  async::VirtualTime still;
  Transport t = transport();
  t.waits = &still;
  EXPECT_EQ(stream("openai", "k", "m", t), (PlainTextCompletion{"", false}));
  // The report count is unchanged from before this request.
  EXPECT_EQ(notch->reports().size(), reports);  // no final report for an empty answer
}

// The one-shot completion answers instead, shown in one report.
TEST_F(StreamingChat, FallsBackWithOneReport) {
  struct Row {
    const char* name;
    std::string provider;
    std::string path;
    ScriptedReply streamed;
    std::optional<Transport> transport;
  };
  Transport short_wait = transport();
  short_wait.client = http::Client(http::ClientOptions{.timeout = std::chrono::milliseconds(400)});
  // There are three ways to reach the fallback: a 401 on the stream request, a stream that sends
  // only a role delta and then stalls past the 400 ms time-out, and the "ANTHROPIC" provider,
  // whose empty streamed reply is never requested.
  const Row rows[] = {
      {"401", "openai", "/v1/chat/completions", json_reply(R"({"error":"bad key"})", 401), std::nullopt},
      {"a stall past the time-out", "openai", "/v1/chat/completions",
       sse({"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n"}, test::Millis(0), true), short_wait},
      {"anthropic", "ANTHROPIC", "/v1/messages", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    // A fresh notch per row keeps each row's reports apart.
    notch = std::make_shared<RecordingNotch>();
    const std::size_t before = server.request_count();
    const ScriptedReply plain =
        row.provider == "ANTHROPIC"
            ? json_reply(R"({"content":[{"type":"thinking","thinking":"t"},{"type":"text","text":" fallback "}]})")
            : plain_answer(" fallback ");
    answer(row.path, row.streamed, plain);
    EXPECT_EQ(stream(row.provider, "k", "claude-haiku-4-5", row.transport), (PlainTextCompletion{"fallback", false}))
        << row.name;
    EXPECT_EQ(notch->partials(), (std::vector<std::string>{"fallback"})) << row.name;
    // For the openai rows, the stream attempt plus the one-shot request makes 2. For the anthropic
    // row, only the one-shot request is sent.
    EXPECT_EQ(server.request_count() - before, row.provider == "ANTHROPIC" ? 1U : 2U) << row.name;
  }
}

TEST_F(StreamingChat, FailuresOfTheFallbackAndChecks) {
  answer("/v1/chat/completions", json_reply("nope", 401), json_reply(R"({"error":"bad key"})", 401));
  // Both requests fail with 401. The error carries the fallback's body, not the stream's "nope".
  EXPECT_EQ(stream("openai"), Result<PlainTextCompletion>(fail(R"(401 Unauthorized: {"error":"bad key"})")));
  EXPECT_EQ(stream("custom_openai"), Result<PlainTextCompletion>(fail("Unknown LLM provider: custom_openai")));
  const std::size_t sent = server.request_count();
  // "nobody" also gets the key-and-model message, so the blank check comes before any provider
  // lookup.
  for (const char* provider : {"openai", "anthropic", "nobody"}) {
    EXPECT_EQ(stream(provider, "  "), Result<PlainTextCompletion>(fail("API key and model are required")));
    EXPECT_EQ(stream(provider, "k", " "), Result<PlainTextCompletion>(fail("API key and model are required")));
  }
  // The failed checks sent no request.
  EXPECT_EQ(server.request_count(), sent);
  EXPECT_TRUE(notch->reports().empty());
}

// Cancelled at the first report: no report follows, the transfer ends at once
// and nothing falls back.
TEST_F(StreamingChat, CancelStopsReportsAndTransfer) {
  std::vector<std::string> pieces;
  // There are 300 pieces 10 ms apart on a held-open stream, about 3 s if nothing stops them.
  for (int i = 0; i < 300; ++i) pieces.push_back(event_line("x"));
  answer("/v1/chat/completions", sse(pieces, test::Millis(10), true), plain_answer("fallback"));
  Transport t = transport();
  t.cancel = CancellationToken();
  std::chrono::steady_clock::time_point cancelled_at;
  // Cancels from inside the first report, while the notch's mutex is held.
  notch->on_report_ = [&] {
    cancelled_at = std::chrono::steady_clock::now();
    t.cancel->cancel();
  };
  EXPECT_EQ(stream("openai", "k", "m", t), Result<PlainTextCompletion>(fail("cancelled")));
  // The call must return within 100 ms of the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::milliseconds(100));
  EXPECT_EQ(notch->reports().size(), 1U);
  // A single request shows that cancellation does not fall back to the one-shot completion.
  EXPECT_EQ(server.request_count(), 1U);
}

}  // namespace
}  // namespace dikto::llm
