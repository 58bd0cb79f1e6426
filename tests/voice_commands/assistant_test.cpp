// The assistant branch of the executor against loopback fakes of the
// language-model providers, the maker's cloud and the web-context services.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "support/fake_http_server.hpp"
#include "voice_commands/executor_fixture.hpp"
#include "voice_commands/notch_progress.hpp"

namespace dikto::voice_commands {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using test::FakeHttpServer;
using test::ScriptedReply;
using Json = nlohmann::json;

std::string golden(const std::string& name) {
  std::ifstream in(std::string(DIKTO_FIXTURES_DIR) + "/voice_commands/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds a non-streaming chat-completions body with one choice. Passing "length" as finish marks
// the answer as cut off by the token limit, which the failure tests expect to be rejected.
ScriptedReply chat_reply(std::string content, std::string finish = "stop") {
  Json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", finish}}}}};
  return {.body = reply.dump(), .content_type = "application/json"};
}

// The chat path of the default test provider, groq. The fixture scripts it, and some tests
// rescript it.
constexpr const char* kGroqChat = "/openai/v1/chat/completions";

// Defaults to the id "cmd-1", which is not a built-in id, so no built-in behaviour such as web
// search applies. Instant-insert delivery makes run return an outcome::Insert.
config::VoiceCommandItem ai_command(std::string system_prompt = "", std::string id = "cmd-1") {
  config::VoiceCommandItem c = testing::command_of(config::AiPromptAction{std::move(system_prompt)});
  c.id = std::move(id);
  c.delivery = config::CommandDeliveryMode::instant_insert;
  return c;
}

// Points every HTTP service at one fake server and gives only a groq key, so groq is the provider
// chosen. The default chat answer is padded with spaces, so every test also checks that the answer
// is trimmed.
class Assistant : public testing::ExecutorFixture {
 protected:
  Assistant() {
    for (auto service : {http::Service::Groq, http::Service::Anthropic, http::Service::OpenAi,
                         http::Service::DuckDuckGo, http::Service::Wikipedia}) {
      // All five services share one base URL, so routes are told apart only by method and path,
      // and request counts cover every service.
      http::set_endpoint(service, server.base_url());
    }
    settings.provider_keys = {{"groq", "gsk-test"}};
    server.on("POST", kGroqChat, chat_reply("  The answer.  "));
  }

  // The system prompt and user message of the last chat request.
  std::pair<std::string, std::string> sent() {
    // Reads the last request the server received, so it is valid only right after a run whose
    // final request was the chat call.
    const Json body = Json::parse(server.last_request().body);
    return {body["messages"][0]["content"], body["messages"][1]["content"]};
  }
  // The stages of the notch reports sent to every window, with their sources.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& e : app.pages->events_named(kNotchProgressEvent)) {
      // Reports carrying a label are skipped, so only unlabelled ones are kept.
      if (e.label) continue;
      const Json p = Json::parse(e.payload);
      // A stage "Generating response…" with sources ["web"] becomes "Generating response… [web ]",
      // and with no sources "Generating response… []".
      std::string line = p["stage"].get<std::string>() + " [";
      for (const auto& s : p["context_sources"]) line += s.get<std::string>() + " ";
      out.push_back(line + "]");
    }
    return out;
  }

  FakeHttpServer server;
};

TEST_F(Assistant, PromptsAndMessagesAreTheGoldenOnes) {
  config::VoiceCommandItem edit = ai_command();
  // A required selection turns the command into an edit of the selection, which is why this case
  // expects replaces_selection.
  edit.selection_requirement = config::SelectionRequirement::required;
  // The spaces around the prompt and its {speech} placeholder are in the test on purpose: the
  // golden files show how the prompt is filled and trimmed.
  config::VoiceCommandItem custom = ai_command("  Translate to German: {speech}  ");
  custom.context.include_app = true;
  custom.context.include_clipboard = true;
  struct Case {
    const char* name;
    config::VoiceCommandItem command;
    std::string payload;
    CommandContext context;
    bool replaces_selection;
  };
  // The assistant case offers a clipboard its command does not allow. The custom case allows the
  // clipboard but also has page text, which keeps the clipboard out, as the next test's "page
  // hides clipboard" case shows.
  const Case cases[] = {
      {"editor", edit, "fix the grammar", {.selection = " teh cat sat "}, true},
      {"assistant", ai_command(), "tell me a joke", {.clipboard = "unused", .app_name = "Mail"}, false},
      {"custom", custom, "Guten Morgen & more",
       {.clipboard = "left out", .app_name = "Firefox", .page_text = "A page about good mornings.",
        .browser_url = "https://example.com/morning"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the trigger phrase and the third is the spoken payload.
    const auto result = run(c.command, "do it", c.payload, c.context);
    const auto* insert = std::get_if<outcome::Insert>(&result);
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->text, "The answer.");
    // "Mine" is the command's name, and a successful insert reports it followed by "done".
    EXPECT_EQ(insert->status, "Mine: done");
    EXPECT_EQ(insert->replaces_selection, c.replaces_selection);
    ASSERT_TRUE(insert->llm);
    EXPECT_EQ(insert->llm->provider, "groq");
    EXPECT_FALSE(insert->llm->model.empty());
    // Even against a near-instant loopback reply, the model timing must be at least 1 ms.
    EXPECT_GE(insert->llm->llm_ms, 1U);
    const auto [system, user] = sent();
    EXPECT_EQ(system, golden(std::string(c.name) + "_system.txt"));
    EXPECT_EQ(user, golden(std::string(c.name) + "_user.txt"));
  }
  // Pins the editor fixture's length in bytes, so a change to that file also shows up here.
  EXPECT_EQ(golden("editor_system.txt").size(), 423U);
}

TEST_F(Assistant, OnlyTheContextTheCommandAllowsIsSent) {
  // Every kind of context is captured, so each case shows only what the command's flags and the
  // spoken words let through.
  const CommandContext captured{.selection = "the selection",
                                .clipboard = "the clipboard",
                                .app_name = "Firefox",
                                .page_text = "Words of the page, long enough to count as content.",
                                .browser_url = "https://example.com/"};
  struct Case {
    const char* name;
    config::CommandContextConfig allow;
    std::string speech;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"nothing allowed", {}, "do this", {}, {"Selected", "Clipboard", "Active application", "Active window", "Browser URL"}},
      {"address", {.include_url = true}, "do this", {"Browser URL"}, {"Active application", "Active window"}},
      {"url spoken", {}, "open the url", {"Browser URL"}, {"Active application", "Active window"}},
      {"page words", {}, "summarize this article", {"Active application", "Active window", "Browser URL"}, {"Clipboard"}},
      {"page hides clipboard", {.include_clipboard = true, .include_app = true}, "do this",
       {"Active window"}, {"Clipboard"}},
      {"clipboard mentioned", {.include_app = true}, "use what I copied", {"Active window", "Clipboard"}, {}},
      {"selection", {.include_selection = true, .include_clipboard = true}, "do this",
       {"Selected", "Clipboard"}, {"Active window"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::VoiceCommandItem command = ai_command();
    command.context = c.allow;
    // Asserting an Insert first means sent() reads this case's chat request rather than an earlier
    // one.
    ASSERT_TRUE(std::holds_alternative<outcome::Insert>(run(command, "do it", c.speech, captured)));
    const std::string user = sent().second;
    for (const auto& label : c.present) EXPECT_THAT(user, HasSubstr(label));
    for (const auto& label : c.absent) EXPECT_THAT(user, Not(HasSubstr(label)));
  }
}

// Page text equal to the address means only the address is known, so the executor fetches the page
// before asking the model.
TEST_F(Assistant, APageGivenOnlyAsItsAddressIsFetched) {
  // The expected page text shows that the title and tags are dropped and the &amp; entity is
  // decoded.
  server.on("GET", "/article",
            ScriptedReply{.body = "<html><head><title>T</title></head><body><p>The whole article text, "
                                  "fetched &amp; cleaned.</p></body></html>",
                          .content_type = "text/html"});
  config::VoiceCommandItem summarize = ai_command("", "builtin-summarize");
  struct Case {
    std::string url;
    std::string page;
  };
  const Case cases[] = {
      {server.url("/article"), "The whole article text, fetched & cleaned."},
      {server.url("/gone"), server.url("/gone")},  // the fetch failed: the address stands in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(std::holds_alternative<outcome::Insert>(
        run(summarize, "summarize", "", {.page_text = c.url, .browser_url = c.url})));
    EXPECT_THAT(sent().second, HasSubstr("Active window / page content:\n\"\"\"\n" + c.page + "\n\"\"\""));
    // The page fetch is the request just before the chat. A failed fetch to an unrouted path is
    // still recorded, so both cases check the Accept header.
    const auto fetch = server.requests()[server.request_count() - 2];
    EXPECT_EQ(fetch.header("Accept"), "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5");
  }
}

TEST_F(Assistant, FailuresBeforeAndAfterTheModel) {
  config::VoiceCommandItem required = ai_command();
  required.selection_requirement = config::SelectionRequirement::required;
  const std::string no_selection =
      "Couldn't read highlighted text in this app \u2014 highlight text first and try again.";
  // Both failures happen before any model request: a sensitive app, then a required selection that
  // is missing while the speech does not point at the clipboard.
  EXPECT_EQ(run(ai_command(), "do it", "hi", {.sensitive = true}),
            VoiceCommandOutcome(outcome::Failed{"Voice commands are disabled for sensitive apps."}));
  EXPECT_EQ(run(required, "do it", "shorten it", {.clipboard = "copied text"}),
            VoiceCommandOutcome(outcome::Failed{no_selection}));
  EXPECT_EQ(server.request_count(), 0U);
  // A clipboard the speaker points at stands in for the selection.
  EXPECT_TRUE(std::holds_alternative<outcome::Insert>(
      run(required, "do it", "shorten what I copied", {.clipboard = "copied text"})));
  EXPECT_THAT(sent().second, HasSubstr("Clipboard text:\n\"\"\"\ncopied text\n\"\"\""));

  // Swapping in a copy without provider keys leaves no way to reach a model, and swapping back
  // restores the groq key for the cases below.
  const std::size_t before = server.request_count();
  config::AppConfig keyless = config::clone_app_config(settings);
  keyless.provider_keys.clear();
  std::swap(settings, keyless);
  EXPECT_EQ(run(ai_command(), "do it", "hi"),
            VoiceCommandOutcome(outcome::Failed{"AI commands need an AI model \u2014 attach one in Engines \u2192 "
                                                "Cloud providers or on your active profile."}));
  std::swap(settings, keyless);
  // The missing key is reported without any request being sent.
  EXPECT_EQ(server.request_count(), before);

  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  // A "length" finish, a whitespace-only answer and a server error each become a Failed message.
  // The error message carries the status line and the body.
  const Case cases[] = {
      {chat_reply("half an ans", "length"), "The rewrite was cut off, so the selection was left unchanged."},
      {chat_reply(" \n\t "), "The AI returned no text \u2014 try a clearer instruction."},
      {{.status = 500, .body = "down"}, "500 Internal Server Error: down"},
  };
  for (const auto& c : cases) {
    server.on("POST", kGroqChat, c.reply);
    EXPECT_EQ(run(ai_command(), "do it", "hi"), VoiceCommandOutcome(outcome::Failed{c.message}));
  }
}

TEST_F(Assistant, DeliveryModesAndTheInstructionFallback) {
  // The clipboard starts with a known value, so silent delivery can be shown to leave it alone.
  app.desktop->clipboard().set_text("before");
  config::VoiceCommandItem command = ai_command();
  command.delivery = config::CommandDeliveryMode::silent;
  // With no trigger and no speech, the instruction falls back to the command's name.
  auto silent = run(command, "", "");
  const auto* done = std::get_if<outcome::Done>(&silent);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->status, "Mine: done");
  EXPECT_TRUE(done->llm);
  EXPECT_EQ(app.desktop->clipboard().text().value_or(""), "before");
  EXPECT_THAT(overlay->statuses(), ElementsAre("Mine: done"));
  EXPECT_THAT(sent().second, HasSubstr("Instruction: Mine"));  // no speech, no trigger: the name

  // inherit_global takes the global default, here clipboard_only, which copies the answer and
  // reports "copied". The padded trigger "  go  " is trimmed into the instruction.
  command.delivery = config::CommandDeliveryMode::inherit_global;
  settings.command_default_delivery = config::CommandDeliveryMode::clipboard_only;
  auto copied = run(command, "  go  ", "");
  ASSERT_TRUE(std::holds_alternative<outcome::Done>(copied));
  EXPECT_EQ(std::get<outcome::Done>(copied).status, "Mine: copied");
  EXPECT_EQ(app.desktop->clipboard().text().value_or(""), "The answer.");
  EXPECT_THAT(sent().second, HasSubstr("Instruction: go"));
  EXPECT_THAT(stages(), IsEmpty());  // progress is for the review window only
}

TEST_F(Assistant, TheCloudAnswersWithoutStreaming) {
  // With no provider key but a device token, the request goes to the cloud endpoint under the
  // recipe library's base URL. The Bearer header shows the token trimmed.
  settings.provider_keys.clear();
  settings.device_token = " device-token ";
  settings.recipe_library_url = server.base_url() + "/";
  server.on("POST", "/api/ai/complete",
            ScriptedReply{.body = R"({"text":" From the cloud. ","truncated":false})", .content_type = "application/json"});
  config::VoiceCommandItem command = ai_command();
  command.delivery = config::CommandDeliveryMode::review_window;
  const auto result = run(command, "do it", "hello");
  const auto* review = std::get_if<outcome::Review>(&result);
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->result_text, "From the cloud.");
  EXPECT_EQ(review->instruction, "hello");
  EXPECT_EQ(review->command_id, "cmd-1");
  ASSERT_TRUE(review->llm);
  EXPECT_EQ(review->llm->provider, "dikto_cloud");
  EXPECT_EQ(review->llm->model, "server");
  EXPECT_GE(review->llm->llm_ms, 1U);
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer device-token");
  // The cloud answer arrives whole, so only the generating stage is reported and no streaming
  // stage follows.
  EXPECT_THAT(stages(), ElementsAre("Generating response\u2026 []"));
}

TEST_F(Assistant, AProviderThatCannotStreamReportsItsWholeAnswerOnce) {
  // This provider answers with one JSON body. The review window still gets a single streaming
  // report holding the whole answer and the target app's name.
  settings.provider_keys = {{"anthropic", "sk-ant"}};
  server.on("POST", "/v1/messages",
            ScriptedReply{.body = R"({"content":[{"type":"text","text":"Whole answer."}],"stop_reason":"end_turn"})",
                          .content_type = "application/json"});
  config::VoiceCommandItem command = ai_command();
  command.delivery = config::CommandDeliveryMode::review_window;
  const auto result = run(command, "do it", "hello", {.selection = "text", .app_name = "Mail"});
  ASSERT_TRUE(std::holds_alternative<outcome::Review>(result));
  EXPECT_THAT(stages(), ElementsAre("Generating response\u2026 []", "Streaming\u2026 []"));
  const auto events = app.pages->events_named(kNotchProgressEvent);
  // The last report of all, labelled or not, carries the full text and the app label taken from
  // the context.
  const Json last = Json::parse(events.back().payload);
  EXPECT_EQ(last["partial_text"], "Whole answer.");
  EXPECT_EQ(last["target_app_label"], "Mail");
}

// The Ask command in review: a question about live facts searches the web
// first, then the answer streams from the recorded stream's Python server.
TEST_F(Assistant, ReviewProgressComesInOrder) {
  if (dikto::testing::python3().empty()) GTEST_SKIP() << "python3 is not installed";
  // Replays a recorded answer stream. An empty port means the server did not start, and the test
  // stops there.
  const dikto::testing::StreamServer stream(DIKTO_FIXTURES_DIR "/llm/openai_stream.txt");
  ASSERT_FALSE(stream.port().empty()) << "the stream server did not start";
  http::set_endpoint(http::Service::OpenAi, stream.base_url());
  settings.provider_keys = {{"openai", "sk-test"}};
  // The web-context services share the fake server, so the search is the only request made to it.
  // The chat goes to the stream server.
  server.on("GET", "/", ScriptedReply{.body = R"({"Answer":" Sunny, 21 C "})", .content_type = "application/json"});
  config::VoiceCommandItem ask = ai_command("", "builtin-ask-dikto");
  ask.delivery = config::CommandDeliveryMode::review_window;
  const auto result = run(ask, "hey dikto", "what is the weather in Paris", {.selection = " "});
  const auto* review = std::get_if<outcome::Review>(&result);
  ASSERT_NE(review, nullptr);
  EXPECT_TRUE(review->result_text.starts_with("Sure \u2014 here is a short answer.")) << review->result_text;
  EXPECT_EQ(review->llm->provider, "openai");
  const auto seen = stages();
  ASSERT_GE(seen.size(), 3U);
  // The search stage comes first, then the generating stage naming the web source, then only
  // streaming stages.
  EXPECT_EQ(seen[0], "Searching the web\u2026 []");
  EXPECT_EQ(seen[1], "Generating response\u2026 [web ]");
  for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], "Streaming\u2026 []");
  // The search query is the spoken question, passed on unchanged.
  EXPECT_EQ(server.requests()[0].query("q"), "what is the weather in Paris");

  // Any other command gets no web context, whatever the question.
  const std::size_t searches = server.request_count();
  // With an ordinary id the same question triggers no search, so the fake server's request count
  // stays where it was.
  ask.id = "cmd-1";
  ASSERT_TRUE(std::holds_alternative<outcome::Review>(run(ask, "hey dikto", "what is the weather in Paris")));
  EXPECT_EQ(server.request_count(), searches);
}

TEST_F(Assistant, AStreamCutOffByTheLimitFails) {
  settings.provider_keys = {{"groq", "gsk"}};
  // The stream sends some text and then finishes with "length". The partial "Half" is thrown away
  // and the run fails.
  server.on("POST", kGroqChat,
            ScriptedReply{.content_type = "text/event-stream",
                          .chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\"Half\"}}]}\n\n",
                                     "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\n",
                                     "data: [DONE]\n\n"}});
  config::VoiceCommandItem command = ai_command();
  command.delivery = config::CommandDeliveryMode::review_window;
  EXPECT_EQ(run(command, "do it", "hello"),
            VoiceCommandOutcome(outcome::Failed{"The rewrite was cut off, so the selection was left unchanged."}));
}

}  // namespace
}  // namespace dikto::voice_commands
