/*
 * These tests drive the client of the remote decide service against a fake HTTP server. A target
 * is first derived from the settings, covering URL, token, device token and language; then a JSON
 * body is sent with token headers, busy replies are retried with back-off, and the reply is parsed
 * into per-question numbers or choices. The DecisionService fixture wires a runtime, a fake server
 * and RecordedPauses together, so back-off returns at once and its lengths can be compared
 * exactly. On top of that client sit the golden question bodies, the fidelity flag thresholds, the
 * local transcript check and the post-dictation decision, which chooses between asking the service
 * and letting a transcript through untouched.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "modes/decision/post_stt.hpp"
#include "modes/decision/questions.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"

namespace dikto::modes::decision {
namespace {

using test::FakeHttpServer;
using test::ScriptedReply;
using typesafe::DecideChoice;
using typesafe::DecideReply;

// Pauses that return at once and remember how long they were asked to last.
class RecordedPauses final : public async::Waits {
 public:
  // Every requested length is kept in call order, from both the blocking and the awaitable pause.
  std::vector<std::uint64_t> pauses;
  // The clock never moves, so nothing here can time out by elapsed time.
  std::uint64_t now_ms() override { return 0; }
  void sleep_ms(std::uint64_t ms) override { pauses.push_back(ms); }
  boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override {
    pauses.push_back(ms);
    co_return;
  }
  // The predicate is evaluated once and the call returns at once, without waiting on the condition
  // variable.
  void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, std::uint64_t,
                  const std::function<bool()>& done) override {
    (void)done();
  }
};

ScriptedReply json_reply(std::string body, int status = 200) {
  return ScriptedReply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

class DecisionService : public ::testing::Test {
 protected:
  FakeHttpServer server;
  async::Runtime runtime;
  RecordedPauses pauses;
  config::AppConfig settings;

  DecisionService() {
    // The trailing slashes and padded token check that the target trims both: requests still reach
    // /api/ai/decide, and the headers carry "dev-token".
    settings.recipe_library_url = server.base_url() + "//";
    settings.device_token = "  dev-token \t";
  }
  // Endpoint state is reset after each test so none of it leaks into the next.
  ~DecisionService() override { http::reset_endpoints(); }

  // Each transport pauses through `pauses`, so the retry back-off neither sleeps nor goes
  // unrecorded.
  typesafe::DecideTransport transport() {
    auto t = typesafe::decide_transport(runtime);
    t.waits = &pauses;
    return t;
  }
  // The default body has unsorted keys at two levels, so sorting can be checked on nested objects.
  // Targets here are always built as not sensitive, with language "en".
  std::expected<std::string, std::string> decide(const nlohmann::json& body = {{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}) {
    auto target = typesafe::decide_target(settings, false, "en");
    EXPECT_TRUE(target.has_value());
    return runtime
        .spawn_future(typesafe::decide(transport(), target->url, target->token, target->device_token, body))
        .get();
  }
};

TEST(DecisionTarget, AvailabilityUrlAndLanguage) {
  struct Row {
    const char* base;
    std::optional<std::string> token;
    bool sensitive;
    const char* language;
    std::optional<std::string> url;  // none: no target
  };
  // A base made only of slashes trims to nothing and falls back to this URL, while a base of only
  // whitespace gives no target at all.
  const std::string builtin = "https://cloud.dikto.io/api/ai/decide";
  // A language is accepted when it is "en" in any case, alone or with a `_` or `-` region, with
  // surrounding spaces allowed. Three-letter codes, full names, other languages and empty strings
  // are refused, as are sensitive input, a missing token and a token that is only whitespace,
  // including U+3000.
  const Row rows[] = {
      {"https://svc.example/", "tok", false, "en", "https://svc.example/api/ai/decide"},
      {" https://svc.example/// ", "tok", false, "en_GB", "https://svc.example/api/ai/decide"},
      {"https://svc.example", "tok", false, "EN-us", "https://svc.example/api/ai/decide"},
      {"https://svc.example", "tok", false, " en ", "https://svc.example/api/ai/decide"},
      {"///", "tok", false, "en", builtin},
      {"https://svc.example", "tok", false, "eng", std::nullopt},
      {"https://svc.example", "tok", false, "english", std::nullopt},
      {"https://svc.example", "tok", false, "fr", std::nullopt},
      {"https://svc.example", "tok", false, "e", std::nullopt},
      {"https://svc.example", "tok", false, "", std::nullopt},
      {"https://svc.example", "tok", true, "en", std::nullopt},
      {"https://svc.example", std::nullopt, false, "en", std::nullopt},
      {"https://svc.example", " \u3000 ", false, "en", std::nullopt},
      {" \t ", "tok", false, "en", std::nullopt},
  };
  for (const Row& r : rows) {
    config::AppConfig s;
    s.recipe_library_url = r.base;
    s.device_token = r.token;
    auto target = typesafe::decide_target(s, r.sensitive, r.language);
    ASSERT_EQ(target.has_value(), r.url.has_value()) << r.base << " / " << r.language;
    if (target) {
      // The trimmed token fills both the token and the device-token fields.
      EXPECT_EQ(*target, (typesafe::DecideTarget{*r.url, "tok", "tok"})) << r.base;
    }
  }
}

TEST_F(DecisionService, SendsSortedCompactBodyWithTrimmedTokenHeaders) {
  server.on("POST", "/api/ai/decide", json_reply(R"({"answers":{}})"));
  ASSERT_EQ(decide(), R"({"answers":{}})");
  ASSERT_EQ(server.request_count(), 1u);
  auto request = server.last_request();
  // Keys are sorted at every level and the JSON carries no spaces.
  EXPECT_EQ(request.body, R"({"a":{"y":2,"z":1},"b":1})");
  // One trimmed token is sent both as a bearer credential and as the device header.
  EXPECT_EQ(request.header("Authorization"), "Bearer dev-token");
  EXPECT_EQ(request.header("x-dikto-device-token"), "dev-token");
  EXPECT_EQ(request.header("cf-aig-collect-log-payload"), "false");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_TRUE(request.header("User-Agent")->starts_with("DiktoVoice/"));
}

TEST_F(DecisionService, RetriesOnlyBusyStatusesWithGrowingBackOff) {
  struct Row {
    std::vector<int> statuses;
    std::size_t requests;
    std::vector<std::uint64_t> pauses;
    std::expected<std::string, std::string> result;
  };
  // Only 429 and 529 are retried, up to three requests in all, with pauses of 200 and then 400,
  // doubling each time. After the last busy reply the error gives the status and its reason text;
  // 529 has no reason text of its own. A success after one retry returns the body, and 500 and 503
  // fail at the first request.
  const Row rows[] = {
      {{429, 429, 429}, 3, {200, 400}, std::unexpected("decide status 429 Too Many Requests")},
      {{529, 529, 529}, 3, {200, 400}, std::unexpected("decide status 529 <unknown status code>")},
      {{529, 200}, 2, {200}, "ok"},
      {{500}, 1, {}, std::unexpected("decide status 500 Internal Server Error")},
      {{503}, 1, {}, std::unexpected("decide status 503 Service Unavailable")},
  };
  for (const Row& r : rows) {
    // Each row uses a fresh server, so request counts start from zero, and it also rewrites the
    // base URL and clears the recorded pauses.
    FakeHttpServer busy;
    std::vector<ScriptedReply> replies;
    for (int status : r.statuses) replies.push_back(json_reply(status == 200 ? "ok" : "busy", status));
    busy.on_sequence("POST", "/api/ai/decide", replies);
    settings.recipe_library_url = busy.base_url();
    pauses.pauses.clear();
    EXPECT_EQ(decide(), r.result) << r.statuses.front();
    EXPECT_EQ(busy.request_count(), r.requests) << r.statuses.front();
    EXPECT_EQ(pauses.pauses, r.pauses) << r.statuses.front();
  }
}

TEST_F(DecisionService, TransportFailuresAreNotRetried) {
  // The reply is held back ten seconds. The test expects an error after a single request with no
  // pause, so this failure is not retried the way busy statuses are.
  server.on("POST", "/api/ai/decide", ScriptedReply{.body = "{}", .delay = std::chrono::seconds(10)});
  auto result = decide();
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(pauses.pauses.empty());
}

TEST_F(DecisionService, NoTokenGoesToAPlainRemoteAddress) {
  const std::string url = "http://decide.example/api/ai/decide";
  // The client is called directly, with no device token and a plain http remote URL. It must
  // refuse with the same error that the credential check gives for that URL.
  auto result =
      runtime.spawn_future(typesafe::decide(transport(), url, "tok", std::nullopt, nlohmann::json::object())).get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), http::check_credential_target(url).error());
}

TEST(DecisionReply, Parsing) {
  struct Row {
    const char* text;
    std::expected<DecideReply, std::string> reply;
  };
  // The model defaults to "unknown" when it is absent or not a string, as in the row where it is
  // the number 7.
  auto nouls = [](std::map<std::string, double> n, std::string model = "unknown") {
    return DecideReply{.model = std::move(model), .nouls = std::move(n), .choices = {}};
  };
  auto choices = [](std::map<std::string, DecideChoice> c) {
    return DecideReply{.model = "unknown", .nouls = {}, .choices = std::move(c)};
  };
  // A bare number, or an object with a numeric noul, becomes a noul, even when a choice is also
  // present. A noul that is missing or not a number is dropped. A choice defaults to an empty
  // string and to confidence 0.85. Other types, strings and empty objects are ignored. Answers
  // that are not an object, including a top-level array, give "missing answers".
  const Row rows[] = {
      {R"({"answers":{"has_filler":0.2}})", nouls({{"has_filler", 0.2}})},
      {R"({"model":"m1","answers":{"a":{"type":"noul","noul":1}}})", nouls({{"a", 1.0}}, "m1")},
      {R"({"model":7,"answers":{"a":{"noul":0.3,"choice":"x"}}})", nouls({{"a", 0.3}})},
      {R"({"answers":{"a":{"type":"noul"}}})", nouls({})},
      {R"({"answers":{"a":{"noul":"high"}}})", nouls({})},
      {R"({"answers":{"app_class":{"type":"choice","choice":"code"}}})", choices({{"app_class", {"code", 0.85}}})},
      {R"({"answers":{"c":{"type":"choice"}}})", choices({{"c", {"", 0.85}}})},
      {R"({"answers":{"c":{"choice":"chat","confidence":0.4}}})", choices({{"c", {"chat", 0.4}}})},
      {R"({"answers":{"c":{"type":"other","noul":1},"d":"text","e":{}}})", nouls({})},
      {R"({"answers":{}})", nouls({})},
      {R"({"answers":[]})", std::unexpected("missing answers")},
      {R"({"model":"m"})", std::unexpected("missing answers")},
      {R"([1])", std::unexpected("missing answers")},
  };
  for (const Row& r : rows) EXPECT_EQ(typesafe::parse_decide_response(r.text), r.reply) << r.text;
  // Malformed JSON is an error, whatever its message.
  EXPECT_FALSE(typesafe::parse_decide_response("{nope").has_value());
}

TEST(DecisionQuestions, BodiesAreTheGoldenTexts) {
  // `dump()` with no indent gives compact text, and nlohmann's default object type keeps keys
  // sorted, so each golden text lists its keys in order.
  auto compact = [](const nlohmann::json& j) { return j.dump(); };
  const std::string post_stt_questions =
      R"("questions":{"has_filler":{"criteria":{"false":"No filler","true":"Contains filler words"},)"
      R"("instructions":"Does the transcript contain filler the speaker would not want typed (um, uh, like, you know)?","type":"noul"},)"
      R"("has_self_correction":{"criteria":{"false":"No self-correction","true":"Contains a self-correction"},)"
      R"("instructions":"Does the speaker correct themselves (scratch that, I mean, no wait)?","type":"noul"},)"
      R"("needs_structure":{"criteria":{"false":"Already fine to type","true":"Needs structure"},)"
      R"("instructions":"Does the transcript need punctuation or sentence structure before it is typed?","type":"noul"}})";
  EXPECT_EQ(compact(questions::post_stt_questions("hi there", std::nullopt, false)),
            R"({"model":"vada-zuvid",)" + post_stt_questions + R"(,"state":{"transcript":"hi there"}})");
  // An app label that is only whitespace is left out, and so is a false has_selection.
  EXPECT_EQ(compact(questions::post_stt_questions("x", "   ", false)["state"]), R"({"transcript":"x"})");
  // A label that is not blank is sent untrimmed, and has_selection appears once it is true.
  EXPECT_EQ(compact(questions::post_stt_questions("x", " Mail ", true)["state"]),
            R"({"app_label":" Mail ","has_selection":true,"transcript":"x"})");

  EXPECT_EQ(
      compact(questions::fidelity_questions("a b", "A, b.")),
      R"({"model":"vada-zuvid","questions":{"added_substance":{"criteria":{"false":"Did not add substance","true":"Added substance"},)"
      R"("instructions":"Did the polished text add facts or words that were not in the original?","type":"noul"},)"
      R"("dropped_substance":{"criteria":{"false":"Did not drop substance","true":"Dropped substance"},)"
      R"("instructions":"Did the polished text drop facts or words that were in the original?","type":"noul"},)"
      R"("meaning_preserved":{"criteria":{"false":"Meaning changed","true":"Meaning preserved"},)"
      R"("instructions":"Does the polished text mean the same thing as the original?","type":"noul"}},)"
      R"("state":{"original":"a b","polished":"A, b."}})");

  // The app-class question is a choice, and keep_current serves as its fallback answer.
  EXPECT_EQ(compact(questions::app_class_questions("code", "main.cpp - editor")),
            R"({"model":"vada-zuvid","questions":{"app_class":{"criteria":{"browser":"Web browser","chat":"Chat or messaging",)"
            R"("code":"Code editor or terminal","email":"Mail","keep_current":"Anything else, or unclear","notes":"Notes"},)"
            R"("instructions":"What kind of app is in the foreground?","type":"choice"}},)"
            R"("state":{"app_label":"code","window_title":"main.cpp - editor"}})");
}

TEST(DecisionQuestions, FidelityFlagFromAnswers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::map<std::string, double> nouls;
    bool flag;
  };
  // The flag is raised when dropped_substance is at least 0.6 or meaning_preserved is at most 0.2.
  // added_substance is ignored even at 0.99, 0.59 and 0.21 fall just short, and NaN never raises
  // the flag.
  const Row rows[] = {
      {{{"added_substance", 0.99}}, false},
      {{{"dropped_substance", 0.6}}, true},
      {{{"dropped_substance", 0.59}}, false},
      {{{"dropped_substance", 0.59}, {"meaning_preserved", 0.2}}, true},
      {{{"meaning_preserved", 0.21}}, false},
      {{{"dropped_substance", nan}, {"meaning_preserved", nan}}, false},
  };
  for (const Row& r : rows) {
    // Only the noul map is filled in; the model and choices keep their defaults.
    DecideReply reply;
    reply.nouls = r.nouls;
    EXPECT_EQ(questions::fidelity_flag_from(reply), r.flag) << ::testing::PrintToString(r.nouls);
  }
}

// Settings under which a dictation would be polished by the maker's cloud
// model, with every decision switch on.
config::AppConfig polishing_settings(const std::string& base) {
  config::AppConfig s;
  config::DictationMode mode;
  mode.id = config::default_mode_id();
  mode.improve_enabled = true;
  // The post-dictation table shows that a non-cloud model such as groq blocks the decision, so
  // this cloud provider is what makes the settings eligible.
  mode.language_model = {"dikto_cloud", ""};
  s.modes = {mode};
  s.active_mode_id = mode.id;
  s.device_token = "tok";
  s.recipe_library_url = base;
  // Intent and smart auto-switch are off; sense, passthrough and fidelity are on.
  s.decision_features = {.sense_enabled = true, .intent = false, .passthrough = true, .fidelity = true,
                         .smart_auto_switch = false};
  return s;
}

TEST_F(DecisionService, FidelityCheckAsksOnlyForEnglishWithTheSwitchesOn) {
  // dropped_substance 0.7 is over the 0.6 threshold, so a check that asks the service reports
  // true.
  server.on("POST", "/api/ai/decide", json_reply(R"({"model":"m","answers":{"dropped_substance":0.7}})"));
  auto check = [&](const config::AppConfig& s, const char* language) {
    return runtime.spawn_future(questions::fidelity_check(transport(), s, false, language, "a", "b")).get();
  };
  testing::LogCapture logs;
  auto s = polishing_settings(server.base_url());
  // "en-US" is accepted, and the model name from the reply is logged at INFO.
  EXPECT_TRUE(check(s, "en-US"));
  EXPECT_EQ(logs.lines().back().level_target_and_message(),
            "INFO dikto_voice::decision::typesafe: dikto-decide fidelity model=m");
  // German, and English with the fidelity switch off, both return false without a request, which
  // leaves the single request made above.
  EXPECT_FALSE(check(s, "de"));
  s.decision_features.fidelity = false;
  EXPECT_FALSE(check(s, "en"));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(PostSttDecision, LocalCheck) {
  using enum typesafe::LocalTranscriptCheck;
  struct Row {
    const char* text;
    typesafe::LocalTranscriptCheck check;
  };
  // Text with no ending punctuation is Unpunctuated. Filler or correction phrases in any case give
  // FillerOrCorrection. "summer" and "errand" are not flagged, so only whole words count. The
  // ellipsis, the CJK full stop and the fullwidth exclamation mark all count as ending
  // punctuation.
  const Row rows[] = {
      {"Send the report today.", Clean},
      {"send the report today", Unpunctuated},
      {"um, send it", FillerOrCorrection},
      {"UH send it.", FillerOrCorrection},
      {"I meant the other one.", FillerOrCorrection},
      {"Scratch That.", FillerOrCorrection},
      {"summer is here.", Clean},
      {"errand done", Unpunctuated},
      {"done\u2026", Clean},
      {"\u597D\u3002", Clean},
      {"really\uFF01", Clean},
  };
  for (const Row& r : rows) EXPECT_EQ(typesafe::local_transcript_check(r.text), r.check) << r.text;
}

// Builds n copies of "word" separated by single spaces; for example words(3) is "word word word",
// and words(0) is empty.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i ? " word" : "word";
  return out;
}

TEST_F(DecisionService, PostSttDecisionTable) {
  struct Row {
    const char* what;
    std::string transcript;
    std::string reply;  // empty: the request fails with 500
    bool passthrough;
    std::size_t requests;
    const char* warning = nullptr;
    std::function<void(config::AppConfig&)> change = nullptr;
    const char* language = "en";
  };
  // Both answers are below 0.6, so a transcript that asks the service is let through.
  const std::string clean_reply = R"({"answers":{"has_filler":0.59,"has_self_correction":0.1}})";
  // A clean, punctuated transcript passes through without asking. Unpunctuated text or filler
  // asks, and passes only when both answers are present and below 0.6, so 0.6 itself fails. The
  // limit is 45 words: 46 neither asks nor passes. 1e999 gives no usable number and the reply
  // fails to parse. Non-English text, polish off, a non-cloud model and the passthrough switch off
  // all skip the request. Every failure logs exactly one warning.
  const Row rows[] = {
      {"punctuated and clean", "Send it now.", clean_reply, true, 0},
      {"unpunctuated, clean answers", "send it now", clean_reply, true, 1},
      {"filler word asks", "um, send it now.", clean_reply, true, 1},
      {"filler exactly 0.6", "send it now", R"({"answers":{"has_filler":0.6,"has_self_correction":0}})", false, 1},
      {"missing self-correction answer", "send it now", R"({"answers":{"has_filler":0.1}})", false, 1},
      {"not a number", "send it now", R"({"answers":{"has_filler":0.1,"has_self_correction":{"noul":1e999}}})",
       false, 1, "dikto-decide parse failed: "},
      {"45 words qualify", words(45), clean_reply, true, 1},
      {"46 words", words(46), clean_reply, false, 0},
      {"not English", "send it now", clean_reply, false, 0, nullptr, nullptr, "fr"},
      {"request fails", "send it now", "", false, 1, "dikto-decide request failed: decide status 500"},
      {"unreadable reply", "send it now", R"({"answers":[]})", false, 1,
       "dikto-decide parse failed: missing answers"},
      {"polish off", "Send it now.", clean_reply, false, 0, nullptr,
       [](config::AppConfig& s) { s.modes[0].improve_enabled = false; }},
      {"no model credentials", "Send it now.", clean_reply, false, 0, nullptr,
       [](config::AppConfig& s) { s.modes[0].language_model = {"groq", "m"}; }},
      {"passthrough switch off", "Send it now.", clean_reply, false, 0, nullptr,
       [](config::AppConfig& s) { s.decision_features.passthrough = false; }},
  };
  for (const Row& r : rows) {
    FakeHttpServer service;
    // An empty reply in a row stands for a 500 answer.
    service.on("POST", "/api/ai/decide", r.reply.empty() ? json_reply("no", 500) : json_reply(r.reply));
    auto s = polishing_settings(service.base_url());
    if (r.change) r.change(s);
    // Only Warn lines are captured, so rows with no expected warning must log none.
    testing::LogCapture logs(log::Level::Warn);
    typesafe::PostSttInput input{.transcript = r.transcript, .app_label = "Mail", .has_selection = false,
                                 .language = r.language, .sensitive = false};
    auto outcome = runtime.spawn_future(typesafe::decide_post_stt(transport(), s, input, CancellationToken()))
                       .get();
    // Every row completes; only the passthrough result differs.
    EXPECT_EQ(outcome, typesafe::PostSttOutcome::completed(r.passthrough)) << r.what;
    EXPECT_EQ(service.request_count(), r.requests) << r.what;
    auto lines = logs.lines();
    if (r.warning) {
      ASSERT_EQ(lines.size(), 1u) << r.what;
      EXPECT_TRUE(lines[0].message.starts_with(r.warning)) << r.what << ": " << lines[0].message;
      EXPECT_EQ(lines[0].level, log::Level::Warn) << r.what;
    } else {
      EXPECT_TRUE(lines.empty()) << r.what;
    }
  }
}

TEST_F(DecisionService, CancelDuringTheRequestEndsAtOnce) {
  // The reply is held back two seconds. Waiting for the request first makes the cancel land while
  // the request is in flight, and the outcome must be cancelled within 50 ms, long before the
  // reply would arrive.
  server.on("POST", "/api/ai/decide", ScriptedReply{.body = "{}", .delay = std::chrono::seconds(2)});
  CancellationToken cancel;
  typesafe::PostSttInput input{.transcript = "send it", .app_label = std::nullopt, .has_selection = false,
                               .language = "en", .sensitive = false};
  auto future =
      runtime.spawn_future(typesafe::decide_post_stt(transport(), polishing_settings(server.base_url()), input, cancel));
  ASSERT_TRUE(server.wait_for_requests(1));
  auto start = std::chrono::steady_clock::now();
  cancel.cancel();
  EXPECT_EQ(future.get(), typesafe::PostSttOutcome::cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace dikto::modes::decision
