// What every cloud speech client shares: how refused requests and transport
// failures are classified, and that keys never leak or travel unsafely.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud_fixtures.hpp"
#include "support/log_capture.hpp"
#include "stt/clients/register.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::stt {
namespace {

using namespace std::chrono_literals;
using dikto::test::FakeHttpServer;
using dikto::test::RefusedPort;
using dikto::test::ScriptedReply;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::cloud_clients;
using testing::short_recording;

// Turns a result into one comparable string: "ok" on success, the typed error's debug form when
// the error carries one, and otherwise "plain: " plus the message, so a client that reports only a
// message fails the debug-string comparisons instead of matching them.
std::string debug_of(const SttResult<SttTranscript>& r) {
  if (r) return "ok";
  return r.error().error ? r.error().error->debug_string() : "plain: " + r.error().message;
}

// Each client and status pair gets its own server and endpoint scope, so no route or request left
// by one row can answer the next.
TEST(CloudClients, RefusedRequestsByStatus) {
  struct Row {
    int status;
    bool retriable;
  };
  // 401 must not be retried, 429 and the 5xx codes must, and 600 lies past the 5xx range and is
  // expected as not retriable, so the rule cannot simply be a status of at least 500.
  const Row rows[] = {{401, false}, {429, true}, {500, true}, {503, true}, {600, false}};
  for (const auto& client : cloud_clients()) {
    for (const auto& row : rows) {
      FakeHttpServer server;
      testing::AimedEndpoints aimed(server.base_url());
      // The interactions route is scripted beside client.path in every test; with a 200 and an
      // empty object here, the Gemini client is still expected to report the status of
      // client.path.
      server.on("POST", "/v1beta/interactions", ScriptedReply{.body = "{}"});
      server.on("POST", client.path, ScriptedReply{.status = row.status, .body = "{\"error\":\"no\"}"});
      auto provider = client.make("key-1234567", 45s, server.base_url());
      ASSERT_TRUE(provider) << client.id;
      auto r = (*provider)->transcribe(short_recording(), 16000, std::nullopt, std::nullopt);
      // For row 429 the expected string is "Api { status: 429, retriable: true }".
      EXPECT_EQ(debug_of(r), "Api { status: " + std::to_string(row.status) +
                                 ", retriable: " + (row.retriable ? "true" : "false") + " }")
          << client.id << " " << row.status;
    }
  }
}

// Two transport failures per client: a server that answers only after 5 s against a 1 s time-out,
// and a port that refuses the connection.
TEST(CloudClients, TransportFailures) {
  for (const auto& client : cloud_clients()) {
    {
      FakeHttpServer stalled;
      testing::AimedEndpoints aimed(stalled.base_url());
      stalled.on("POST", "/v1beta/interactions", ScriptedReply{.delay = 5000ms});
      // Both routes stall, so whichever route a client posts to first, it runs into its time-out.
      stalled.on("POST", client.path, ScriptedReply{.delay = 5000ms});
      auto provider = client.make("key-1234567", 1s, stalled.base_url());
      ASSERT_TRUE(provider);
      auto r = (*provider)->transcribe(short_recording(), 16000, std::nullopt, std::nullopt);
      ASSERT_FALSE(r) << client.id;
      ASSERT_TRUE(r.error().error) << client.id;
      // network_errors splits the clients: flagged ones report a retriable Network error, the rest
      // an Unknown error that must still carry a message.
      if (client.network_errors) {
        EXPECT_EQ(debug_of(r), "Network { retriable: true }") << client.id;
      } else {
        EXPECT_THAT(debug_of(r), ::testing::StartsWith("Unknown(")) << client.id;
        EXPECT_FALSE(r.error().message.empty()) << client.id;
      }
      // Only the digits of the key are searched, so a message quoting the key without its "key-"
      // prefix also fails.
      EXPECT_EQ(r.error().message.find("1234567"), std::string::npos) << r.error().message;
    }
    {
      RefusedPort refused;
      const std::string base = "http://127.0.0.1:" + std::to_string(refused.port());
      testing::AimedEndpoints aimed(base);
      auto provider = client.make("key-1234567", 5s, base);
      ASSERT_TRUE(provider);
      auto r = (*provider)->transcribe(short_recording(), 16000, std::nullopt, std::nullopt);
      ASSERT_FALSE(r) << client.id;
      // Compared as booleans in both directions: a flagged client must report Network, and an
      // unflagged one must not.
      EXPECT_EQ(client.network_errors, debug_of(r) == "Network { retriable: true }") << client.id << debug_of(r);
      EXPECT_EQ(r.error().message.find("1234567"), std::string::npos) << r.error().message;
    }
  }
}

// A key is never written to a log line or an error text, and a key holding a
// line break is not sent at all.
TEST(CloudClients, KeysStaySecret) {
  // Both keys hold the marker SECRET, so one search of the errors and the logs at the end covers
  // both.
  const std::string key = "sk-SECRET-77f1e2";
  // The carriage return and line feed would end the key's header line and start an X-Injected
  // header if the key went into the request unchanged.
  const std::string broken = "sk-SECRET\r\nX-Injected: 1";
  // Constructed before the loop, so it holds the log lines of every client when checked at the
  // end.
  dikto::testing::LogCapture logs;
  std::string errors;
  for (const auto& client : cloud_clients()) {
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    // Both routes refuse, so every client, Gemini included, ends with an error whose text is
    // appended to errors.
    server.on("POST", "/v1beta/interactions", ScriptedReply{.status = 500, .body = "server error"});
    server.on("POST", client.path, ScriptedReply{.status = 401, .body = "{\"error\":\"bad key\"}"});
    for (const auto& k : {key, broken}) {
      auto provider = client.make(k, 45s, server.base_url());
      ASSERT_TRUE(provider);
      // A prompt and a language are passed so that code adding them to the request also runs with
      // each key.
      auto r = (*provider)->transcribe(short_recording(), 16000, "prompt", "en");
      ASSERT_FALSE(r) << client.id;
      errors += r.error().message + "\n";
    }
    // Only the first key reached the server.
    const auto seen = server.requests();
    // Counts only the clean key's requests: two for Gemini and one for each other client; the
    // broken key adds none.
    EXPECT_EQ(seen.size(), client.service == http::Service::Gemini ? 2U : 1U) << client.id;
    for (const auto& request : seen) {
      EXPECT_FALSE(request.header("X-Injected")) << client.id;
    }
  }
  EXPECT_EQ(errors.find("SECRET"), std::string::npos) << errors;
  EXPECT_EQ(logs.all_text().find("SECRET"), std::string::npos) << logs.all_text();
}

// A client follows a redirect within its provider's origin. Neither its key
// nor the recording goes to another origin (another port here), and nothing
// answered there becomes the transcript; the error names the other host but
// not the query of the address.
TEST(CloudClients, RedirectsStayOnTheProvidersOrigin) {
  for (const auto& client : cloud_clients()) {
    // After a 302 a client may switch to GET, so the other server answers both GET and POST, and
    // any followed hop would return a valid transcript.
    for (const int status : {302, 307}) {
      FakeHttpServer server;
      FakeHttpServer elsewhere;
      testing::AimedEndpoints aimed(server.base_url());
      for (const char* path : {"/v1beta/interactions", client.path}) {
        // The Location names another port and carries a query; the error must name that host and
        // port but not the query.
        server.on("POST", path, ScriptedReply{.status = status, .headers = {{"Location", elsewhere.url(path) + "?sig=SECRET"}}});
        for (const char* method : {"GET", "POST"}) elsewhere.on(method, path, ScriptedReply{.body = client.reply});
      }
      auto provider = client.make("key-1234567", 45s, server.base_url());
      ASSERT_TRUE(provider);
      auto r = (*provider)->transcribe(short_recording(), 16000, std::nullopt, std::nullopt);
      ASSERT_FALSE(r) << client.id << " " << status;
      EXPECT_THAT(r.error().message, HasSubstr("127.0.0.1:" + std::to_string(elsewhere.port()))) << client.id;
      EXPECT_THAT(r.error().message, Not(HasSubstr("SECRET"))) << client.id;
      // Zero requests: not even a bodiless GET reached the other origin.
      EXPECT_EQ(elsewhere.request_count(), 0U) << client.id << " " << status;
    }
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    server.on("POST", "/v1beta/interactions", ScriptedReply{.body = "{}"});
    // A relative Location keeps the same origin, so this redirect must be followed and the
    // transcript read from /moved.
    server.on("POST", client.path, ScriptedReply{.status = 307, .headers = {{"Location", "/moved"}}});
    server.on("POST", "/moved", ScriptedReply{.body = client.reply});
    auto provider = client.make("key-1234567", 45s, server.base_url());
    ASSERT_TRUE(provider);
    auto r = (*provider)->transcribe(short_recording(), 16000, std::nullopt, std::nullopt);
    // The streamed r.error() is evaluated only when the assertion fails, that is when r holds an
    // error.
    ASSERT_TRUE(r) << client.id << ": " << r.error().message;
    EXPECT_EQ(r->text, "hello") << client.id;
  }
}

// The error lines of refused requests carry the status and the first 200
// characters of the body.
TEST(CloudClients, RefusalLinesQuoteTwoHundredCharacters) {
  // Each pair of characters takes four bytes, so the first 400 bytes are exactly the first 200
  // characters; a cut at 200 bytes would give only 100 characters and not match.
  std::string body;
  for (int i = 0; i < 150; ++i) body += "\u00e9\u00e8";  // 300 characters, 600 bytes
  const std::string excerpt = body.substr(0, 400);
  struct Row {
    const char* id;
    std::string line;
  };
  const Row rows[] = {
      {"deepgram", "Deepgram STT failed: 401 Unauthorized " + excerpt},
      {"elevenlabs", "ElevenLabs STT failed: 401 Unauthorized " + excerpt},
      {"assemblyai", "AssemblyAI STT failed: 401 Unauthorized " + excerpt},
      {"xai", "xAI STT failed: 401 Unauthorized " + excerpt},
      {"gemini", "Gemini generateContent STT failed: 401 Unauthorized " + excerpt},
  };
  for (const auto& row : rows) {
    const auto& client = *std::find_if(cloud_clients().begin(), cloud_clients().end(),
                                       [&](const auto& c) { return std::string_view(c.id) == row.id; });
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    server.on("POST", "/v1beta/interactions", ScriptedReply{.body = "{}"});
    server.on("POST", client.path, ScriptedReply{.status = 401, .body = body});
    // One capture per row, so the single Error line compared belongs to this client alone.
    dikto::testing::LogCapture logs;
    auto provider = client.make("key-1234567", 45s, server.base_url());
    ASSERT_FALSE((*provider)->transcribe(short_recording(), 16000, std::nullopt, std::nullopt));
    EXPECT_EQ(logs.at(log::Level::Error), std::vector<std::string>{row.line}) << row.id;
  }
}

// The factory builds every client from its registered constructor.
TEST(CloudClients, RegisteredWithTheFactory) {
  ProviderFactory factory;
  clients::register_cloud_clients(factory);
  const ProviderKeys keys{{"xai", "k"},        {"groq", "k"},       {"openai", "k"},
                                    {"gemini", "k"},     {"deepgram", "k"},   {"assemblyai", "k"},
                                    {"elevenlabs", "k"}, {"dikto_cloud", "k"}, {"dikto_cloud_base_url", "https://c.example"}};
  // Each name carries the configured model "m1", except the groq client, which names its own
  // model, and dikto_cloud.
  const std::pair<const char*, const char*> names[] = {
      {"xai", "xAI (m1)"},           {"groq", "Groq (whisper-large-v3-turbo)"}, {"openai", "OpenAI (m1)"},
      {"gemini", "Gemini (m1)"},     {"deepgram", "Deepgram (m1)"},           {"assemblyai", "AssemblyAI (m1)"},
      {"elevenlabs", "ElevenLabs (m1)"}, {"dikto_cloud", "Dikto Max (STT)"},
  };
  for (const auto& [id, name] : names) {
    config::STTConfig settings;
    settings.provider = id;
    settings.cloud_transcription_model = "m1";
    // Reads each key from the table above, which also supplies dikto_cloud_base_url beside the
    // keys.
    auto made = factory.create_provider(settings, &keys, nullptr, true);
    ASSERT_TRUE(made) << id << ": " << made.error();
    EXPECT_EQ((*made)->name(), name);
    EXPECT_TRUE((*made)->is_cloud());
  }
}

}  // namespace
}  // namespace dikto::stt
