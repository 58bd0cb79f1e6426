// The model listings against a fake provider: dispatch, filters, order,
// paging and its stop rules.

#include "llm/model_listing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "llm_fixture.hpp"

namespace dikto::llm {
namespace {

using testing::CapturedRequest;
using testing::json_reply;
using testing::LlmTest;
using testing::ScriptedReply;

// Turns a listing result into one string so tests can compare results and errors with EXPECT_EQ. A
// failure gives its error text, and a success gives the ids joined by commas in brackets, so
// {"a","b"} gives "[a,b]" and an empty list gives "[]". While out is still only "[", its size is
// 1, so no comma goes before the first id.
std::string ids_or_error(const Result<ModelIds>& r) {
  if (!r) return r.error();
  std::string out = "[";
  for (const auto& id : *r) out += (out.size() > 1 ? "," : "") + id;
  return out + "]";
}

// Builds an OpenAI-style list body with one entry per id, in the given order and with repeats
// kept, so the tests can show the sorting and de-duplication done by the code under test.
std::string openai_models(std::initializer_list<const char*> ids) {
  nlohmann::json data = nlohmann::json::array();
  for (const char* id : ids) data.push_back({{"id", id}, {"object", "model"}, {"created", 1}, {"owned_by", "x"}});
  return nlohmann::json{{"object", "list"}, {"data", data}}.dump();
}

// Builds one Gemini model object as text, not a whole page. Callers join these with commas inside
// a "models" array themselves.
std::string gemini_model(std::string name, std::vector<std::string> methods = {"generateContent"}) {
  return nlohmann::json{{"name", name}, {"version", "001"}, {"supportedGenerationMethods", methods}}.dump();
}

// Fixture whose helpers run a listing to completion on the runtime and return the ids_or_error
// string.
class Listings : public LlmTest {
 protected:
  // Blocks on list_llm_models. The key defaults to "k", so tests that do not check keys still pass
  // the blank-key check.
  std::string llm(std::string provider, std::string key = "k") {
    return ids_or_error(run(list_llm_models(rt, std::move(provider), std::move(key))));
  }
  std::string stt(std::string provider, std::string key = "k") {
    return ids_or_error(run(list_stt_models(rt, std::move(provider), std::move(key))));
  }
  // Answers GET `path` by the query value of `param` (absent: "").
  void pages(std::string path, std::string param, std::map<std::string, ScriptedReply> by_value) {
    // The map is captured by copy, so the handler keeps working after pages returns. Any query
    // value not in the map gets a 500 "unexpected page", which then shows up in the compared
    // result.
    server.on("GET", std::move(path), [=](const CapturedRequest& r) {
      // A request without the parameter is looked up as "", so the first page is the entry keyed
      // by "".
      auto it = by_value.find(r.query(param).value_or(""));
      return it != by_value.end() ? it->second : json_reply("unexpected page", 500);
    });
  }
};

// The blank-key check runs for every provider name, even unknown ones, so it comes before dispatch
// on the name. The final request count shows that none of these calls reached the server.
TEST_F(Listings, ChecksBeforeAnyRequest) {
  const std::string blank = "API key is required";
  for (const char* provider : {"openai", "gemini", "assemblyai", "AssemblyAI", "nobody"}) {
    EXPECT_EQ(llm(provider, " \t"), blank) << provider;
    EXPECT_EQ(stt(provider, ""), blank) << provider;
  }
  // With a key, AssemblyAI gives an empty list, and the request count below shows this happens
  // without any request.
  EXPECT_EQ(stt("AssemblyAI"), "[]");
  EXPECT_EQ(llm("Deepgram"), "Unknown LLM provider: Deepgram");
  // Provider names are not trimmed, so " openai" is unknown even though keys are trimmed for the
  // blank check.
  for (const char* provider : {"deepgram", "elevenlabs", "xai", "assemblyai", " openai"}) {
    EXPECT_EQ(llm(provider), std::string("Unknown LLM provider: ") + provider);
  }
  for (const char* provider : {"openrouter", "Anthropic"}) {
    EXPECT_EQ(stt(provider), std::string("STT model listing not supported for provider: ") + provider);
  }
  EXPECT_EQ(server.request_count(), 0U);
}

// Chat ids with realtime, whisper, transcribe, tts, embedding, moderation, image or video markers
// are dropped, but "gpttts" stays. Sorting is by byte, so "Zeta" comes before the lowercase ids.
TEST_F(Listings, OpenAiCompatibleFiltersAndOrder) {
  server.on("GET", "/v1/models",
            json_reply(openai_models({"gpt-5", "gpt-4o-realtime-preview", "whisper-1", "gpt-4o-transcribe",
                                      "gpt-4o-transcribe-diarize", "gpt-live-x", "tts-1", "gpt-4o-mini-tts",
                                      "gpttts", "text-embedding-3", "omni-moderation-latest", "Zeta", "gpt-5",
                                      "dall-e-3", "sora-2", "code-search-ada"})));
  EXPECT_EQ(llm("OpenAI", " k"), "[Zeta,gpt-5,gpt-5,gpt-live-x,gpttts]");  // upper case first, repeats kept
  // The key " k" goes into the header as given, so two blanks follow "Bearer".
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer  k");
  EXPECT_EQ(server.last_request().header("User-Agent"), std::nullopt);
  EXPECT_EQ(stt("openai"), "[gpt-4o-transcribe,whisper-1]");

  server.on("GET", "/openai/v1/models",
            json_reply(openai_models({"whisper-large-v3", "distil-whisper-live", "whisper-large-v3", "llama-3.3"})));
  // The live whisper model is dropped, and the repeated id appears once. Chat listing for the same
  // provider keeps only the llama id.
  EXPECT_EQ(stt("groq"), "[whisper-large-v3]");  // speech lists hold each id once
  EXPECT_EQ(llm("groq"), "[llama-3.3]");

  server.on("GET", "/api/v1/models", json_reply(openai_models({"openai/whisper", "b/realtime", "a/x"})));
  // OpenRouter ids are only sorted, so whisper and realtime ids stay in the list.
  EXPECT_EQ(llm("openrouter"), "[a/x,b/realtime,openai/whisper]");  // unfiltered
  const auto sent = server.last_request();
  EXPECT_EQ(sent.header("Authorization"), "Bearer k");
  EXPECT_EQ(sent.header("HTTP-Referer"), std::nullopt);
}

// An error status gives "<code> <reason>: <body>", and an empty body leaves nothing after the
// colon. A 200 reply that does not decode into the expected shape gives a decode error instead.
TEST_F(Listings, FailedReplies) {
  server.on("GET", "/v1/models", ScriptedReply{.status = 404, .body = ""});
  EXPECT_EQ(llm("openai"), "404 Not Found: ");
  server.on("GET", "/v1/models", json_reply(R"({"error":"bad"})", 401));
  EXPECT_EQ(stt("openai"), R"(401 Unauthorized: {"error":"bad"})");
  server.on("GET", "/v1/models", json_reply(R"({"data":[{"object":"model"}]})"));
  EXPECT_EQ(llm("openai"), "error decoding response body");
  server.on("GET", "/v1/models", json_reply(R"({"models":[]})"));
  EXPECT_EQ(stt("elevenlabs"), "error decoding response body");  // an object, not a list
}

// An error reply whose body breaks off gives its status with what arrived of
// the body; a success whose body breaks off is a transfer failure.
TEST_F(Listings, RepliesCutShort) {
  struct Case {
    const char* name;
    bool speech;
    const char* provider;
    const char* route;
    ScriptedReply reply;
    std::string expected;
  };
  // Each reply announces a content length of 100 but sends fewer bytes and then closes. In the 200
  // case, {"stt":[ is 8 bytes, which leaves the 92 bytes named in the message.
  const Case cases[] = {
      {"404 with part of its body", false, "openai", "/v1/models",
       ScriptedReply{.status = 404, .chunks = {"no such ", "route"}, .content_length = 100},
       "404 Not Found: no such route"},
      {"404 with nothing of its body", true, "groq", "/openai/v1/models",
       ScriptedReply{.status = 404, .chunks = {""}, .content_length = 100}, "404 Not Found: "},
      {"401 cut inside its JSON", false, "anthropic", "/v1/models",
       ScriptedReply{.status = 401, .content_type = "application/json", .chunks = {R"({"error":)"},
                     .content_length = 100},
       R"(401 Unauthorized: {"error":)"},
      {"200 cut short", true, "deepgram", "/v1/models",
       ScriptedReply{.chunks = {R"({"stt":[)"}, .content_length = 100},
       "Request to " + server.url("/v1/models") + " failed: transfer closed with 92 bytes remaining to read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three cases share /v1/models, so each case registers its own reply before it makes the call.
    server.on("GET", c.route, c.reply);
    EXPECT_EQ(c.speech ? stt(c.provider) : llm(c.provider), c.expected);
  }
}

// Names lose their "models/" prefix only when it starts the name, so " models/spaced" is trimmed
// to "models/spaced". A name that is blank after that is dropped. Embedding-only, image,
// method-less and transcribe models are left out, and "GENERATECONTENT" still counts as
// generateContent. The middle page has no models but still passes on its token, and the empty
// token ends the listing.
TEST_F(Listings, GeminiPagesByToken) {
  // The token holds "+/=" and the key "&": both arrive intact as one value.
  pages("/v1beta/models", "pageToken",
        {{"", json_reply(R"({"models":[)" + gemini_model("models/gemini-3.1-flash-lite") + "," +
                         gemini_model(" models/spaced") + "," + gemini_model("models/gemini-embedding", {"embedContent"}) +
                         "," + gemini_model("models/x-image-gen") + "," + gemini_model("models/Mixed", {"GENERATECONTENT"}) +
                         "," + gemini_model("models/no-methods", {}) + "," + gemini_model("models/gemini-transcribe") +
                         "," + gemini_model("models/gemini-live-transcribe") + "," + gemini_model("models/   ") +
                         R"(],"nextPageToken":"a+b/c="})")},
         {"a+b/c=", json_reply(R"({"nextPageToken":"t2"})")},
         {"t2", json_reply(R"({"models":[)" + gemini_model("models/gemini-2.5-pro") + R"(],"nextPageToken":""})")}});
  EXPECT_EQ(llm("Gemini", "k&x=1"), "[Mixed,gemini-2.5-pro,gemini-3.1-flash-lite,models/spaced]");
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3U);
  // The first page carries no pageToken. The key and the token are percent-encoded, so their "&",
  // "=", "+" and "/" cannot split the query.
  EXPECT_EQ(sent[0].target, "/v1beta/models?key=k%26x%3D1&pageSize=1000");
  EXPECT_EQ(sent[1].query("pageToken"), "a+b/c=");
  EXPECT_EQ(sent[1].target, "/v1beta/models?key=k%26x%3D1&pageSize=1000&pageToken=a%2Bb%2Fc%3D");
  EXPECT_EQ(sent[2].query("key"), "k&x=1");
  // Gemini sends the key only in the query, not in a header.
  EXPECT_EQ(sent[2].header("Authorization"), std::nullopt);

  // The three pages are still registered, so this listing reads them all again. Only the
  // transcribe model without the live marker stays.
  EXPECT_EQ(stt("gemini"), "[gemini-transcribe]");
}

TEST_F(Listings, PagingStops) {
  const auto gemini_page = [](std::string id, std::string token) {
    return json_reply(R"({"models":[)" + gemini_model("models/" + id) + R"(],"nextPageToken":")" + token + "\"}");
  };
  // A token already used in this call ends the listing.
  pages("/v1beta/models", "pageToken", {{"", gemini_page("a", "t1")}, {"t1", gemini_page("b", "t1")}});
  // The second page repeats "t1", but its model is still kept before the listing stops after 2
  // requests.
  EXPECT_EQ(llm("gemini"), "[a,b]");
  EXPECT_EQ(server.request_count(), 2U);

  // A provider that never stops is asked for 100 pages.
  int served = 0;
  // The handler returns a new token every time, so only the page limit stops the loop. served is
  // captured by reference to count the calls.
  server.on("GET", "/v1beta/models", [&](const CapturedRequest&) {
    ++served;
    return gemini_page("m" + std::to_string(served), "t" + std::to_string(served));
  });
  const auto many = run(list_llm_models(rt, "gemini", "k"));
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->size(), 100U);
  EXPECT_EQ(served, 100);

  // A failed second page fails the whole listing.
  pages("/v1beta/models", "pageToken", {{"", gemini_page("a", "t1")}, {"t1", json_reply("down", 503)}});
  // Ids already read from the first page are dropped when a later page fails.
  EXPECT_EQ(llm("gemini"), "503 Service Unavailable: down");
}

// The last_id of each page becomes the next after_id. Paging stops when has_more is false, the
// data is empty, last_id is missing or empty, or last_id equals the cursor just used.
TEST_F(Listings, AnthropicPagesByCursor) {
  const auto page = [](std::string ids, std::string rest) {
    return json_reply(R"({"data":[)" + ids + "]," + rest + R"(,"first_id":null})");
  };
  struct Row {
    const char* name;
    ScriptedReply second;
    std::string expected;
    std::size_t requests;
  };
  // In "has_more but no data", the new last_id "z" is never requested, because the empty page
  // already stops the listing.
  const Row rows[] = {
      {"has_more false", page(R"({"id":"b"})", R"("has_more":false,"last_id":"b")"), "[a,b]", 2},
      {"has_more but no data", page("", R"("has_more":true,"last_id":"z")"), "[a]", 2},
      {"no last_id", page(R"({"id":"b"})", R"("has_more":true)"), "[a,b]", 2},
      {"empty last_id", page(R"({"id":"b"})", R"("has_more":true,"last_id":"")"), "[a,b]", 2},
      {"the same cursor again", page(R"({"id":"b"})", R"("has_more":true,"last_id":"a+b&c")"), "[a,b]", 2},
      {"a failed second page", json_reply("down", 500), "500 Internal Server Error: down", 2},
  };
  for (const auto& row : rows) {
    // The server counts requests across all rows, so each row measures the difference from this
    // starting count.
    const std::size_t before = server.request_count();
    pages("/v1/models", "after_id",
          {{"", page(R"({"id":"a","type":"model","display_name":"A"})", R"("has_more":true,"last_id":"a+b&c")")},
           {"a+b&c", row.second}});
    EXPECT_EQ(llm("anthropic", "ak "), row.expected) << row.name;
    EXPECT_EQ(server.request_count() - before, row.requests) << row.name;
  }
  const auto sent = server.last_request();
  // The cursor's "+" and "&" are percent-encoded inside after_id.
  EXPECT_EQ(sent.target, "/v1/models?limit=1000&after_id=a%2Bb%26c");
  EXPECT_EQ(sent.header("x-api-key"), "ak");  // the trailing blank is no part of a header value
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
}

// For Deepgram, only the stt list is read. canonical_name is used when it is not blank and name
// otherwise, both trimmed, and entries that are blank or marked batch false are dropped. For
// ElevenLabs, scribe ids are kept except realtime ones, including "scribe-live". For xAI,
// transcribe ids are kept except realtime ones, and aliases are not added.
TEST_F(Listings, SpeechProviders) {
  server.on("GET", "/v1/models",
            json_reply(R"({"stt":[{"name":"nova-3","canonical_name":" nova-3-general ","batch":true},)"
                       R"({"name":" whisper "},{"name":"live","canonical_name":"x","batch":false},)"
                       R"({"name":"","canonical_name":" "}],"tts":[{"name":"aura"}]})"));
  EXPECT_EQ(stt("deepgram", " dk "), "[nova-3-general,whisper]");
  // The key " dk " reaches the header as "Token dk", so Deepgram trims it before use.
  EXPECT_EQ(server.last_request().header("Authorization"), "Token dk");

  server.on("GET", "/v1/models",
            json_reply(R"([{"model_id":"Scribe_v1","name":"S"},{"model_id":"scribe_v1_realtime"},)"
                       R"({"model_id":"scribe-live"},{"model_id":"eleven_v3"}])"));
  EXPECT_EQ(stt("elevenlabs", " ek "), "[Scribe_v1,scribe-live]");
  EXPECT_EQ(server.last_request().header("xi-api-key"), "ek");

  server.on("GET", "/v1/models",
            json_reply(R"({"data":[{"id":"grok-transcribe","aliases":["grok-transcribe-latest","grok-stt"]},)"
                       R"({"id":"grok-transcribe-latest"},{"id":"grok-transcribe-realtime"},{"id":"grok-4"}]})"));
  EXPECT_EQ(stt("xAI", " xk"), "[grok-transcribe,grok-transcribe-latest]");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer xk");
}

// tts counts only as its own dash-separated part of an id, so "gpttts" passes the chat filter.
// "models/aqa" is rejected even though it supports generateContent.
TEST(ModelFilters, Markers) {
  EXPECT_TRUE(keep_chat_model("gpt-4o-mini-tts") == false && keep_chat_model("tts-1") == false);
  EXPECT_TRUE(keep_chat_model("gpttts") && keep_chat_model("gemini-live"));
  EXPECT_TRUE(keep_elevenlabs_stt_model("SCRIBE_v2") && !keep_elevenlabs_stt_model("my-scribe"));
  EXPECT_FALSE(keep_openai_stt_model("gpt-4o-transcribe-diarize"));
  EXPECT_FALSE(keep_gemini_chat_model(GeminiModel{"models/aqa", {"generateContent"}}));
  EXPECT_FALSE(keep_gemini_stt_model(GeminiModel{"models/gemini-tts-transcribe", {}}));
}

}  // namespace
}  // namespace dikto::llm
