/*
 * Tests the blocking HTTP client and its helpers against a local FakeHttpServer. The helpers
 * covered are status texts, URLs made fit to show, header and credential-target checks, and the
 * endpoint table with its loopback-only overrides. Client::send is then tested for methods and
 * bodies, redirects under each Redirects policy, body limits, time-outs, streaming through
 * on_body, cancellation and use across threads. Last come client building and the two shared
 * clients. Failures carry an ErrorKind and a message that never shows a URL's query.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "core/http/endpoints.hpp"
#include "core/http/http.hpp"
#include "core/http/shared_clients.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::http {
namespace {

using test::FakeHttpServer;
using test::ScriptedReply;
using ::testing::HasSubstr;
using ::testing::Not;

// GET is the default method of Request, so only the URL is set.
Request get(std::string url) { return Request{.url = std::move(url)}; }

TEST(HttpStatusText, CodeBlankAndRegisteredReasonPhrase) {
  // Codes with a registered reason get it. Codes without one, even inside a known range, get the
  // fixed placeholder.
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {300, "300 Multiple Choices"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {499, "499 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(status_text(code), text);
  }
  EXPECT_EQ(Response{.status = 404}.status_text(), "404 Not Found");
}

TEST(HttpUrlForDisplay, DropsQueryFragmentAndUserInformation) {
  // The query and fragment are dropped, as is user information before an '@' in the authority. An
  // '@' in the path stays, and one after '?' goes with the query. Control bytes left in the URL
  // are percent-encoded, so CR LF becomes %0D%0A.
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.com/v1/x?key=SECRET", "https://api.example.com/v1/x"},
      {"https://user:pw@host:8443/p#frag", "https://host:8443/p"},
      {"http://host?x=@y", "http://host"},
      {"http://127.0.0.1:80/a@b/c", "http://127.0.0.1:80/a@b/c"},
      {"not a url?key=SECRET", "not a url"},
      {"http://host/a\r\nb\x7f?k=\n", "http://host/a%0D%0Ab%7F"},
  };
  for (const auto& [url, shown] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(url_for_display(url), shown);
  }
}

TEST(HttpHeaderCheck, RefusesLineBreaksNulAndBadNames) {
  EXPECT_TRUE(check_header("X-Title", "Dikto"));
  EXPECT_TRUE(check_header("X-Empty", ""));
  // Each entry has a line break or NUL in the value, or a name with a space or colon, or an empty
  // name.
  const std::pair<std::string, std::string> bad[] = {
      {"X-Key", "a\r\nInjected: yes"}, {"X-Key", "a\nb"}, {"X-Key", "a\rb"},
      {"X-Key", std::string("a\0b", 3)}, {"Bad Name", "v"}, {"Bad:Name", "v"}, {"", "v"},
  };
  for (const auto& [name, value] : bad) {
    SCOPED_TRACE(name);
    auto st = check_header(name, value);
    ASSERT_FALSE(st);
    // The error must not repeat the injected text, so logging it cannot forge a header line.
    EXPECT_THAT(st.error(), Not(HasSubstr("Injected")));
  }
}

TEST(HttpCredentialTarget, HttpsAnywhereHttpOnlyOnLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://cloud.dikto.io", true},
      {"https://cloud.dikto.io/api/ai/decide", true},
      {"http://127.0.0.1:8080/api", true},
      {"http://127.9.8.7/api", true},
      {"http://localhost:3000", true},
      {"http://[::1]:3000/x", true},
      {"http://cloud.dikto.io", false},
      {"http://0.0.0.0:80", false},
      {"http://127.0.0.1.example.com", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://evil.example#@127.0.0.1", false},
      {"http://evil.example?@127.0.0.1", false},
      {"HTTP://LOCALHOST/x", true},
      {"ftp://127.0.0.1/x", false},
      {"cloud.dikto.io", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    auto st = check_credential_target(url);
    // Allowed means a value; a refusal comes as an error whose text states it.
    EXPECT_EQ(st.has_value(), allowed);
    if (!st) {
      EXPECT_THAT(st.error(), HasSubstr("Refusing to send credentials"));
    }
  }
}

TEST(HttpEndpoints, TablePointsAtLoopbackAndResets) {
  EXPECT_EQ(endpoint(Service::DiktoCloud), "https://cloud.dikto.io");
  // Pins the length of the default constant, so a changed constant fails here.
  EXPECT_EQ(DEFAULT_DIKTO_CLOUD_URL.size(), 22u);
  EXPECT_EQ(service_for_provider("groq"), Service::Groq);
  EXPECT_EQ(service_for_provider("dikto_cloud"), Service::DiktoCloud);
  // Provider ids must match exactly, case included, and an empty id matches none.
  EXPECT_EQ(service_for_provider("Groq"), std::nullopt);
  EXPECT_EQ(service_for_provider(""), std::nullopt);
  set_endpoint(Service::Groq, "http://127.0.0.1:5000//");
  // Trailing slashes are stripped when an endpoint is set.
  EXPECT_EQ(endpoint(Service::Groq), "http://127.0.0.1:5000");
  reset_endpoints();
  // reset_endpoints brings back the built-in https defaults.
  EXPECT_TRUE(endpoint(Service::Groq).starts_with("https://"));
}

// The list of local services a run points providers at: loopback origins
// only, all or nothing.
TEST(HttpEndpoints, OverridesTakeOnlyLoopbackOrigins) {
  // Entries may be split by a comma or a run of spaces, and surrounding space is ignored; the
  // trailing slash of an origin is dropped.
  ASSERT_TRUE(override_endpoints(" groq=http://127.0.0.1:5000/,openai=https://localhost  deepgram=http://[::1]:81 "));
  EXPECT_EQ(endpoint(Service::Groq), "http://127.0.0.1:5000");
  EXPECT_EQ(endpoint(Service::OpenAi), "https://localhost");
  EXPECT_EQ(endpoint(Service::Deepgram), "http://[::1]:81");
  reset_endpoints();
  // An origin may hold only a scheme, a loopback host and a numeric port. User information, a path
  // or a non-digit port are refused, as are unknown or differently cased provider ids.
  const std::pair<std::string, std::string> refused[] = {
      {"groq", "expected <provider id>=<origin>"},
      {"duckduckgo=http://127.0.0.1:1", "expected <provider id>=<origin>"},
      {"Groq=http://127.0.0.1:1", "expected <provider id>=<origin>"},
      {"groq=http://api.example.com", "the origin must be http or https on a loopback address"},
      {"groq=http://127.0.0.1@example.com", "the origin must be http or https on a loopback address"},
      {"groq=http://x@127.0.0.1", "the origin must be http or https on a loopback address"},
      {"groq=http://127.0.0.1:80/v1", "the origin must be http or https on a loopback address"},
      {"groq=http://127.0.0.1:8o", "the origin must be http or https on a loopback address"},
      {"groq=ftp://127.0.0.1", "the origin must be http or https on a loopback address"},
  };
  for (const auto& [entry, why] : refused) {
    SCOPED_TRACE(entry);
    // A valid entry comes first; the unchanged OpenAi endpoint shows the whole list was rejected,
    // not applied up to the bad entry.
    auto status = override_endpoints("openai=http://127.0.0.1:9 " + entry);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Endpoint override \"" + entry + "\": " + why);
    EXPECT_EQ(endpoint(Service::OpenAi), "https://api.openai.com");  // nothing changed
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  FakeHttpServer server;
  // A 5 s default time-out; single tests override it on the request or use their own Client.
  Client client{ClientOptions{.timeout = Millis(5000)}};
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBody) {
  server.on("GET", "/hello",
            ScriptedReply{.status = 201, .body = "hi there", .headers = {{"X-Reply", "yes"}}});
  // The query and its escaped space reach the server as sent; the server decodes q to "a b".
  auto r = client.send(get(server.url("/hello?lang=en&q=a%20b")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->body, "hi there");
  // Header lookup ignores case.
  EXPECT_EQ(r->header("x-REPLY"), "yes");
  EXPECT_EQ(r->header("X-Missing"), std::nullopt);
  auto seen = server.last_request();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.query("q"), "a b");
}

TEST_F(HttpClientTest, ErrorStatusIsAReplyNotAFailure) {
  server.on("GET", "/busy", ScriptedReply{.status = 503, .body = "later"});
  auto r = client.send(get(server.url("/busy")));
  // A 503 is still a successful send: the reply comes back, and only ok() reports the failure.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->status_text(), "503 Service Unavailable");
  EXPECT_EQ(r->body, "later");
}

TEST_F(HttpClientTest, EveryMethodSendsItsBody) {
  struct Case {
    Method method;
    Body body;
    const char* wire_method;
    const char* content_type;
    const char* wire_body;
  };
  // JsonBody brings application/json, RawBody carries its own content type, and a request without
  // a body sends no Content-Type.
  const Case cases[] = {
      {Method::Get, {}, "GET", nullptr, ""},
      {Method::Post, JsonBody{R"({"a":1})"}, "POST", "application/json", R"({"a":1})"},
      {Method::Post, {}, "POST", nullptr, ""},
      {Method::Put, RawBody{"raw bytes", "application/octet-stream"}, "PUT",
       "application/octet-stream", "raw bytes"},
      {Method::Patch, JsonBody{"[]"}, "PATCH", "application/json", "[]"},
      {Method::Delete, {}, "DELETE", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire_method);
    server.on(c.wire_method, "/m", ScriptedReply{.body = "done"});
    auto r = client.send(Request{.method = c.method, .url = server.url("/m"), .body = c.body});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "done");
    auto seen = server.last_request();
    EXPECT_EQ(seen.method, c.wire_method);
    EXPECT_EQ(seen.body, c.wire_body);
    if (c.content_type) {
      EXPECT_EQ(seen.header("Content-Type"), c.content_type);
    }
    // No Expect header is sent, so a body is never held back waiting for a 100 Continue reply.
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
  }
}

TEST_F(HttpClientTest, CallerContentTypeWinsOverTheBodyDefault) {
  server.on("POST", "/ct", ScriptedReply{});
  auto r = client.send(Request{.method = Method::Post,
                               .url = server.url("/ct"),
                               .headers = {{"Content-Type", "application/json; charset=utf-8"}},
                               .body = JsonBody{"{}"}});
  ASSERT_TRUE(r);
  auto seen = server.last_request();
  EXPECT_EQ(seen.header("Content-Type"), "application/json; charset=utf-8");
  // Exactly one Content-Type: the caller's replaces the body's default rather than standing beside
  // it.
  EXPECT_EQ(std::count_if(seen.headers.begin(), seen.headers.end(),
                          [](const auto& h) { return h.first == "Content-Type"; }),
            1);
}

TEST_F(HttpClientTest, MultipartPartsKeepNamesFileNamesAndTypes) {
  server.on("POST", "/upload", ScriptedReply{.body = "{}"});
  // Binary data with a NUL and a 0xff byte must arrive unchanged.
  std::string audio("RIFF\0\x01\x02\xff", 8);
  auto r = client.send(Request{
      .method = Method::Post,
      .url = server.url("/upload"),
      .body = MultipartBody{{
          {.name = "file", .data = audio, .file_name = "audio.wav", .content_type = "audio/wav"},
          {.name = "model", .data = "whisper-large-v3"},
          {.name = "prompt", .data = "Grüße, \"quoted\"\r\nline"},
      }}});
  ASSERT_TRUE(r) << r.error().message;
  auto seen = server.last_request();
  EXPECT_THAT(*seen.header("Content-Type"), HasSubstr("multipart/form-data; boundary="));
  ASSERT_EQ(seen.parts.size(), 3u);
  const auto* file = seen.part("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->file_name, "audio.wav");
  EXPECT_EQ(file->content_type, "audio/wav");
  EXPECT_EQ(file->data, audio);
  ASSERT_NE(seen.part("model"), nullptr);
  EXPECT_EQ(seen.part("model")->data, "whisper-large-v3");
  // A part without a file name arrives as a plain form field.
  EXPECT_EQ(seen.part("model")->file_name, "");
  EXPECT_EQ(seen.part("prompt")->data, "Grüße, \"quoted\"\r\nline");
}

TEST_F(HttpClientTest, BadHeaderValueIsRefusedBeforeAnyByteIsSent) {
  server.on("GET", "/x", ScriptedReply{});
  // CR LF, a NUL or a lone LF in a header value.
  for (const std::string& value :
       {std::string("a\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("a\n")}) {
    auto r = client.send(Request{.url = server.url("/x"), .headers = {{"X-Api-Key", value}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Refused);
    // The error names the offending header.
    EXPECT_THAT(r.error().message, HasSubstr("X-Api-Key"));
  }
  // In a multipart part, a line break is refused in the name, the file name and the content type
  // alike.
  const FormPart bad_parts[] = {{.name = "a\r\nb", .data = "x"},
                                {.name = "file", .data = "x", .file_name = "a.wav\r\nX: 1"},
                                {.name = "file", .data = "x", .content_type = "audio/wav\n"}};
  for (const auto& part : bad_parts) {
    auto r = client.send(Request{
        .method = Method::Post, .url = server.url("/x"), .body = MultipartBody{{part}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Refused);
  }
  // Every refusal comes before connecting, so the server saw no request at all.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, CredentialsOnlyGoToHttpsOrLoopback) {
  server.on("GET", "/me", ScriptedReply{.body = "ok"});
  const Header bearer{"Authorization", "Bearer device-token"};
  // 0.0.0.0 reaches this machine, but it is no loopback address.
  auto refused = client.send(Request{
      .url = "http://0.0.0.0:" + std::to_string(server.port()) + "/me", .headers = {bearer}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Refused);
  // Refused before anything is sent.
  EXPECT_EQ(server.request_count(), 0u);

  // The same header goes through to the loopback address the server's URL uses.
  auto sent = client.send(Request{.url = server.url("/me"), .headers = {bearer}});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer device-token");
}

TEST_F(HttpClientTest, RedirectsAreFollowedWithoutCarryingCredentialsElsewhere) {
  FakeHttpServer other_port;
  const std::string elsewhere = "http://0.0.0.0:" + std::to_string(server.port()) + "/landing";
  server.on("GET", "/same", ScriptedReply{.status = 302, .headers = {{"Location", "/landing"}}});
  server.on("GET", "/other", ScriptedReply{.status = 307, .headers = {{"Location", elsewhere}}});
  server.on("GET", "/port", ScriptedReply{.status = 308, .headers = {{"Location", other_port.url("/landing")}}});
  for (auto* s : {&server, &other_port}) s->on("GET", "/landing", ScriptedReply{.body = "landed"});
  struct Case {
    const char* path;
    FakeHttpServer* lands_on;
    bool keeps_credentials;
  };
  // A relative Location stays on the origin and keeps credentials. Another host or another port is
  // a different origin and loses them.
  const Case cases[] = {{"/same", &server, true}, {"/other", &server, false}, {"/port", &other_port, false}};
  for (const auto& [path, lands_on, keeps_credentials] : cases) {
    SCOPED_TRACE(path);
    auto r = client.send(Request{.url = server.url(path),
                                 .headers = {{"Authorization", "Bearer t"}, credential("xi-api-key", "k"), {"X-Plain", "p"}}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "landed");
    auto landing = lands_on->last_request();
    EXPECT_EQ(landing.path, "/landing");
    EXPECT_EQ(landing.header("Authorization").has_value(), keeps_credentials);
    EXPECT_EQ(landing.header("xi-api-key").has_value(), keeps_credentials);
    EXPECT_EQ(landing.header("X-Plain"), "p");
  }
}

// A request that stays on its origin follows redirects within it, and fails
// on one to another origin without sending anything there; the error names
// the other host but never the query of its URL.
TEST_F(HttpClientTest, SameOriginRequestsDoNotFollowRedirectsElsewhere) {
  FakeHttpServer other_port;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string location;
    std::string names;  // the host:port the error names; empty when followed
  };
  // Same-origin Locations, relative or absolute, are followed. For the others, the error names the
  // other origin, with the scheme when only the scheme differs.
  const Case cases[] = {
      {"/landing", ""},
      {server.url("/landing"), ""},
      {"http://0.0.0.0:" + port + "/landing?sig=SECRET", "0.0.0.0:" + port},
      {other_port.url("/landing?sig=SECRET"), "127.0.0.1:" + std::to_string(other_port.port())},
      {"https://127.0.0.1:" + port + "/landing?sig=SECRET", "https://127.0.0.1:" + port},
  };
  for (auto* s : {&server, &other_port}) s->on("POST", "/landing", ScriptedReply{.body = "landed"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // Scripting /upload again replaces the previous pass's reply.
    server.on("POST", "/upload", ScriptedReply{.status = 307, .headers = {{"Location", c.location}}});
    const std::size_t before = server.request_count();
    auto r = client.send(Request{.method = Method::Post,
                                 .url = server.url("/upload"),
                                 .headers = {{"Authorization", "Bearer t"}},
                                 .body = RawBody{"recording", "audio/wav"},
                                 .redirects = Redirects::SameOrigin});
    if (c.names.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "landed");
      // A 307 keeps the method and body, so the landing POST carries the recording and the
      // credential.
      EXPECT_EQ(server.last_request().body, "recording");
      EXPECT_EQ(server.last_request().header("Authorization"), "Bearer t");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Redirect);
    EXPECT_THAT(r.error().message, HasSubstr(c.names));
    EXPECT_THAT(r.error().message, Not(HasSubstr("SECRET")));
    // Only the request to /upload was sent; nothing went to the refused location.
    EXPECT_EQ(server.request_count(), before + 1);
  }
  EXPECT_EQ(other_port.request_count(), 0u);
}

// A request that stops at another origin follows redirects within its own
// and answers a redirect elsewhere with that 3xx reply, sending nothing there.
TEST_F(HttpClientTest, RequestsThatStopAtAnotherOriginAnswerItsRedirect) {
  FakeHttpServer other_port;
  server.on("POST", "/landing", ScriptedReply{.body = "landed"});
  other_port.on("POST", "/landing", ScriptedReply{.body = "elsewhere"});
  // Here a redirect elsewhere is no error: the 307 itself is the reply. A non-http scheme counts
  // as elsewhere too.
  const std::pair<std::string, int> cases[] = {
      {"/landing", 200},
      {other_port.url("/landing"), 307},
      {"ftp://127.0.0.1/landing", 307},
  };
  for (const auto& [location, status] : cases) {
    SCOPED_TRACE(location);
    server.on("POST", "/hook", ScriptedReply{.status = 307, .headers = {{"Location", location}}});
    auto r = client.send(Request{.method = Method::Post,
                                 .url = server.url("/hook"),
                                 .headers = {{"X-Token", "t"}},
                                 .body = JsonBody{"{}"},
                                 .redirects = Redirects::StopAtOtherOrigin});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, status);
    // Followed or not, the last request the server saw carried X-Token: the followed one to
    // /landing, or the stopped one to /hook.
    EXPECT_EQ(server.last_request().header("X-Token"), "t");
  }
  EXPECT_EQ(other_port.request_count(), 0u);
}

TEST_F(HttpClientTest, ABodyLimitReadsNoMoreThanItAllows) {
  // A 3 MiB body against a limit of 1 << 20, 1 MiB.
  const std::string big(3 << 20, 'x');
  server.on("GET", "/big", ScriptedReply{.body = big});
  server.on("GET", "/missing", ScriptedReply{.status = 404, .body = big});
  server.on("GET", "/small", ScriptedReply{.body = "short"});
  // The limit applies to the body of an error reply as well.
  for (const char* path : {"/big", "/missing"}) {
    auto r = client.send(Request{.url = server.url(path), .body_limit = 1 << 20});
    ASSERT_TRUE(r) << r.error().message;
    // Reading stops at exactly the limit, and the cut is not an error.
    EXPECT_EQ(r->body.size(), std::size_t{1} << 20) << path;
  }
  auto small = client.send(Request{.url = server.url("/small"), .body_limit = 1 << 20});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "short");
}

// A body that goes past the limit is marked cut, also an endless one, which
// ends at the limit; one that just fits is read whole and not marked.
TEST_F(HttpClientTest, ABodyPastTheLimitIsMarkedCut) {
  constexpr std::size_t kLimit = 64 << 10;
  const std::string block(16 << 10, 'x');
  const std::size_t endless = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* path;
    ScriptedReply reply;
    bool cut;
  };
  // /fits sends exactly 64 KiB in four 16 KiB blocks. /one-more sends four times 16 KiB plus one
  // byte, 4 bytes over the limit. The endless replies never stop, so only the limit ends them,
  // error status or not.
  const Case cases[] = {
      {"/fits", ScriptedReply{.chunks = {block}, .repeat = 4}, false},
      {"/one-more", ScriptedReply{.chunks = {block, "y"}, .repeat = 4}, true},
      {"/endless", ScriptedReply{.chunks = {block}, .repeat = endless}, true},
      {"/endless-error", ScriptedReply{.status = 500, .chunks = {block}, .repeat = endless}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server.on("GET", c.path, c.reply);
    auto r = client.send(Request{.url = server.url(c.path), .body_limit = kLimit});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.reply.status);
    EXPECT_EQ(r->body_cut, c.cut);
    // Every case ends holding exactly kLimit bytes; only body_cut tells a full fit from a cut.
    EXPECT_EQ(r->body.size(), kLimit);
  }
}

// A request that follows redirects over https only refuses a hop to plain
// http, unless it goes from a loopback address to another, and sends nothing
// there; the error names the host it was sent to.
TEST_F(HttpClientTest, RedirectsOverHttpsOnlyRefuseAHopToPlainHttp) {
  FakeHttpServer other_port;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string location;
    std::string names;  // what the error names; empty when followed
  };
  const Case cases[] = {
      {"/landing", ""},
      {other_port.url("/landing"), ""},
      {"http://localhost:" + port + "/landing", ""},
      {"http://0.0.0.0:" + port + "/landing?sig=SECRET", "plain http (http://0.0.0.0:" + port + ")"},
  };
  for (auto* s : {&server, &other_port}) s->on("GET", "/landing", ScriptedReply{.body = "landed"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    server.on("GET", "/file", ScriptedReply{.status = 302, .headers = {{"Location", c.location}}});
    const std::size_t before = server.request_count();
    auto r = client.send(Request{.url = server.url("/file"), .redirects = Redirects::OverHttps});
    if (c.names.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "landed");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Redirect);
    EXPECT_THAT(r.error().message, HasSubstr(c.names));
    EXPECT_THAT(r.error().message, Not(HasSubstr("SECRET")));
    // The 302 was the only request sent.
    EXPECT_EQ(server.request_count(), before + 1);
  }
}

TEST_F(HttpClientTest, RedirectsChangeTheMethodAsBrowsersDo) {
  struct Case {
    int status;
    const char* method;  // of the request that follows
    const char* body;
  };
  // 301, 302 and 303 turn the POST into a GET without a body; 307 and 308 repeat it as sent.
  const Case cases[] = {
      {301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "data"}, {308, "POST", "data"}};
  for (const char* m : {"GET", "POST"}) server.on(m, "/landing", ScriptedReply{.body = "landed"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.on("POST", "/form", ScriptedReply{.status = c.status, .headers = {{"Location", "/landing"}}});
    auto r = client.send(Request{.method = Method::Post, .url = server.url("/form"), .body = JsonBody{"data"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "landed");
    const auto landing = server.last_request();
    EXPECT_EQ(landing.method, c.method);
    EXPECT_EQ(landing.body, c.body);
    // Content-Type goes only with a body; *c.body is zero for the empty string.
    EXPECT_EQ(landing.header("Content-Type").has_value(), *c.body != 0);
  }
  // A redirect that never ends stops after the tenth.
  server.on("GET", "/loop", ScriptedReply{.status = 302, .headers = {{"Location", "/loop"}}});
  auto r = client.send(get(server.url("/loop")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Redirect);
  EXPECT_EQ(server.requests().back().path, "/loop");
  // Each of the five cases made two requests. The loop made the first request plus ten followed
  // redirects, eleven in all, before failing.
  EXPECT_EQ(server.request_count(), 2 * std::size(cases) + 11u);
}

TEST_F(HttpClientTest, InvalidUrlsAreRefused) {
  server.on("GET", "/x", ScriptedReply{});
  // Empty, scheme-less, non-http(s) and host-less URLs are refused, as are URLs with control
  // bytes.
  const std::string bad[] = {"", "no scheme", "ftp://127.0.0.1/x", "file:///etc/passwd", "http://",
                             // Control bytes: curl would cut the URL at the NUL and send "/x".
                             server.url("/x") + std::string("\0y", 2), server.url("/x\r\nHost: elsewhere"),
                             server.url("/x\ty")};
  for (const std::string& url : bad) {
    SCOPED_TRACE(url);
    auto r = client.send(get(url));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Refused);
    // The error must not echo CR, LF or NUL from the URL.
    EXPECT_EQ(r.error().message.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, TimeOutsOfZeroOrLessFailAtOnceAndSendNothing) {
  server.on("GET", "/x", ScriptedReply{.body = "late"});
  struct Case {
    const char* name;
    Client client;
    std::optional<Millis> timeout, connect_timeout;
    ErrorKind kind;
  };
  // A zero or negative time-out fails before connecting, with the kind of the time-out that is
  // zero: Timeout for the whole request, Connect for the connection. A client-wide zero counts
  // like the request's.
  const Case cases[] = {
      {"request time-out 0", client, Millis(0), std::nullopt, ErrorKind::Timeout},
      {"request time-out below 0", client, Millis(-5), std::nullopt, ErrorKind::Timeout},
      {"request connect time-out 0", client, std::nullopt, Millis(0), ErrorKind::Connect},
      {"client time-out 0", Client(ClientOptions{.timeout = Millis(0)}), std::nullopt, std::nullopt, ErrorKind::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = get(server.url("/x"));
    r.timeout = c.timeout;
    r.connect_timeout = c.connect_timeout;
    auto res = c.client.send(r);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, c.kind);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, TotalTimeOutTripsOnAStallingServer) {
  // The reply is delayed 200 ms against a 50 ms client time-out.
  server.on("GET", "/slow", ScriptedReply{.body = "late", .delay = Millis(200)});
  Client quick{ClientOptions{.timeout = Millis(50)}};
  auto r = quick.send(get(server.url("/slow?key=SECRET")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_TRUE(r.error().is_timeout());
  EXPECT_THAT(r.error().message, HasSubstr("timed out"));
  // The message names the URL without its query.
  EXPECT_THAT(r.error().message, HasSubstr(server.url("/slow")));
  EXPECT_THAT(r.error().message, Not(HasSubstr("SECRET")));

  // A longer time-out on the request itself lets the same reply through.
  Request patient = get(server.url("/slow"));
  patient.timeout = Millis(5000);
  auto ok = quick.send(patient);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "late");
}

TEST_F(HttpClientTest, StallInTheMiddleOfTheBodyIsATimeOut) {
  server.on("GET", "/stream",
            ScriptedReply{.chunks = {"first"}, .hold_open = true});
  Request r = get(server.url("/stream"));
  // The whole-request time-out also covers a body that stops partway.
  r.timeout = Millis(100);
  auto res = client.send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Timeout);
}

// With an idle time-out a body that stops arriving fails, with the head and
// what came of the body; one that keeps arriving, however slowly in all,
// goes on past it.
TEST_F(HttpClientTest, IdleTimeOutEndsAStalledBodyButNotASlowOne) {
  server.on("GET", "/stalled", ScriptedReply{.chunks = {"first"}, .hold_open = true});
  // Eight chunks 100 ms apart, about 800 ms in all, which is longer than the 400 ms idle time-out
  // below, but no single gap reaches it.
  server.on("GET", "/slow", ScriptedReply{.chunks = {"a", "b", "c", "d", "e", "f", "g", "h"}, .chunk_delay = Millis(100)});
  Request stalled = get(server.url("/stalled?key=SECRET"));
  stalled.idle_timeout = Millis(200);
  const auto started = std::chrono::steady_clock::now();
  auto res = client.send(stalled);
  ASSERT_FALSE(res);
  // Well within the client's 5 s time-out, so the 200 ms idle time-out ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(res.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(res.error().message, "Request to " + server.url("/stalled") + " timed out: nothing received for 200 ms");
  // partial holds the head and the part of the body received before the failure.
  ASSERT_TRUE(res.error().partial);
  EXPECT_EQ(res.error().partial->status, 200);
  EXPECT_EQ(res.error().partial->body, "first");

  Request slow = get(server.url("/slow"));
  slow.idle_timeout = Millis(400);
  auto ok = client.send(slow);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "abcdefgh");
}

// A reply whose body breaks off fails, and the failure keeps the reply's head
// and what arrived of its body.
TEST_F(HttpClientTest, ABodyCutShortKeepsWhatArrived) {
  server.on("GET", "/cut", ScriptedReply{.status = 404, .content_type = "text/plain; charset=ISO-8859-1",
                                         .chunks = {"not fo", "und"}, .content_length = 100});
  auto res = client.send(get(server.url("/cut")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Transport);
  // The error also carries the status from the head already received.
  EXPECT_EQ(res.error().status, 404);
  ASSERT_TRUE(res.error().partial);
  EXPECT_EQ(res.error().partial->status, 404);
  EXPECT_EQ(res.error().partial->body, "not found");
  EXPECT_EQ(res.error().partial->header("Content-Type"), "text/plain; charset=ISO-8859-1");

  // No reply at all: nothing to keep.
  test::RefusedPort closed;
  // Nothing listens on this port, so the request fails before any reply and there is nothing to
  // keep.
  auto refused = client.send(get(closed.url("/x")));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().partial);
}

TEST_F(HttpClientTest, RefusedPortIsAConnectionFailure) {
  test::RefusedPort closed;
  // A refused connection is a Connect failure, and its message leaves out the query.
  auto r = client.send(get(closed.url("/x?api_key=SECRET")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Connect);
  EXPECT_TRUE(r.error().is_connect());
  EXPECT_THAT(r.error().message, HasSubstr("Could not connect to"));
  EXPECT_THAT(r.error().message, Not(HasSubstr("SECRET")));
}

TEST_F(HttpClientTest, ConnectTimeOutIsAConnectionFailure) {
  test::UnansweredPort silent;
  Request r = get(silent.url("/x?key=SECRET"));
  r.connect_timeout = Millis(100);
  // The attempt ends by the 100 ms connect time-out and is reported with the Connect kind, not
  // Timeout.
  auto res = client.send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Connect);
  EXPECT_THAT(res.error().message, HasSubstr("connection timed out"));
  EXPECT_THAT(res.error().message, Not(HasSubstr("SECRET")));
}

TEST_F(HttpClientTest, ChunkedBodyArrivesThroughSeveralCallbacks) {
  server.on("GET", "/chunks",
            ScriptedReply{.chunks = {"data: one\n", "data: two\n", "data: three\n"},
                          .chunk_delay = Millis(20)});
  std::vector<std::string> blocks;
  // Taken from the head passed with each block.
  int status_seen = 0;
  Request r = get(server.url("/chunks"));
  r.on_body = [&](const Response& head, std::string_view block) {
    status_seen = head.status;
    blocks.emplace_back(block);
    return true;
  };
  auto res = client.send(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(status_seen, 200);
  // The 20 ms gaps let each chunk arrive by itself, so at least three calls are expected.
  EXPECT_GE(blocks.size(), 3u);
  std::string joined;
  for (const auto& b : blocks) joined += b;
  EXPECT_EQ(joined, "data: one\ndata: two\ndata: three\n");
  // Streamed bytes go only to on_body, so body stays empty.
  EXPECT_EQ(res->body, "");
}

// With a receive buffer, curl's 16 KiB pieces reach on_body together, but
// nothing read is kept back while the transfer waits for more.
TEST_F(HttpClientTest, ReceiveBufferJoinsPiecesAndHoldsNothingBackWhileWaiting) {
  // 2 MiB in eight 256 KiB chunks, with the length announced.
  server.on("GET", "/big", ScriptedReply{.chunks = {std::string(256 << 10, 'b')}, .repeat = 8,
                                         .content_length = std::size_t{8} * (256 << 10)});
  std::size_t blocks = 0, bytes = 0;
  Request r = get(server.url("/big"));
  r.receive_buffer = 1 << 20;
  r.on_body = [&](const Response&, std::string_view block) {
    ++blocks;
    bytes += block.size();
    // A block may exceed the 1 MiB buffer by at most one 16 KiB piece.
    EXPECT_LE(block.size(), (1u << 20) + (16u << 10));
    return true;
  };
  auto res = client.send(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(bytes, 8u * (256 << 10));
  // One call per 16 KiB piece would be 128 calls; fewer shows pieces were joined.
  EXPECT_LT(blocks, 8u * (256 << 10) / (16 << 10)) << "not one call per 16 KiB";

  // A stream that stays open: its first chunk arrives, and the consumer stops it.
  server.on("GET", "/open", ScriptedReply{.chunks = {"data: [DONE]\n"}, .hold_open = true});
  Request open = get(server.url("/open"));
  open.receive_buffer = 1 << 20;
  // Returning false stops the transfer, which then ends with the reply rather than an error.
  open.on_body = [](const Response&, std::string_view block) { return block != "data: [DONE]\n"; };
  auto stopped = client.send(open);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->status, 200);

  // A throwing consumer is a transport failure here too.
  open.on_body = [](const Response&, std::string_view) -> bool { throw std::runtime_error("boom"); };
  // A throw from on_body with a receive buffer also comes back as the send's error, with the
  // exception's text.
  auto thrown = client.send(open);
  ASSERT_FALSE(thrown);
  EXPECT_THAT(thrown.error().message, HasSubstr("boom"));
}

TEST_F(HttpClientTest, ConsumerCanStopAStreamThatStaysOpen) {
  server.on("GET", "/open", ScriptedReply{.chunks = {"data: [DONE]\n"}, .hold_open = true});
  Request r = get(server.url("/open"));
  r.on_body = [](const Response&, std::string_view block) {
    // Stop at the [DONE] block; otherwise a stream held open would run until the time-out.
    return block.find("[DONE]") == std::string_view::npos;
  };
  auto res = client.send(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
}

TEST_F(HttpClientTest, ErrorReplyBodyIsCollectedNotStreamed) {
  server.on("POST", "/chat", ScriptedReply{.status = 401, .body = R"({"error":"bad key"})"});
  bool called = false;
  Request r{.method = Method::Post, .url = server.url("/chat"), .body = JsonBody{"{}"}};
  // The assignment also returns true, so a call, had it happened, would not have stopped the
  // transfer.
  r.on_body = [&](const Response&, std::string_view) { return called = true; };
  auto res = client.send(r);
  ASSERT_TRUE(res);
  // The 401 body bypasses on_body and is collected into body.
  EXPECT_FALSE(called);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, R"({"error":"bad key"})");
}

TEST_F(HttpClientTest, ThrowingBodyHandlerBecomesATransportFailure) {
  server.on("GET", "/c", ScriptedReply{.chunks = {"a", "b"}});
  Request r = get(server.url("/c"));
  r.on_body = [](const Response&, std::string_view) -> bool { throw std::runtime_error("boom"); };
  auto res = client.send(r);
  ASSERT_FALSE(res);
  // The exception's text ends up in a Transport error.
  EXPECT_EQ(res.error().kind, ErrorKind::Transport);
  EXPECT_THAT(res.error().message, HasSubstr("boom"));
}

TEST_F(HttpClientTest, CancelDuringTransferEndsItPromptly) {
  // 20 s of delay against the client's 5 s time-out; the cancel must come first for the Cancelled
  // kind.
  server.on("GET", "/hang", ScriptedReply{.body = "never", .delay = Millis(20000)});
  CancellationToken token;
  Request r = get(server.url("/hang"));
  r.cancel = token;
  std::thread canceller([&] {
    // Cancel only after the server has the request, so a transfer is in progress.
    server.wait_for_requests(1);
    token.cancel();
  });
  auto res = client.send(r);
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(res.error().message, "cancelled");

  // The client stays usable after a cancelled transfer.
  server.on("GET", "/after", ScriptedReply{.body = "fine"});
  auto after = client.send(get(server.url("/after")));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->body, "fine");
}

TEST_F(HttpClientTest, CancelledTokenSendsNothing) {
  server.on("GET", "/x", ScriptedReply{});
  CancellationToken token;
  // Already cancelled before send, so nothing goes out.
  token.cancel();
  Request r = get(server.url("/x"));
  r.cancel = token;
  auto res = client.send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, CopiesShareTheClientAcrossThreads) {
  server.on("GET", "/n", ScriptedReply{.body = "n"});
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([copy = client, &good, url = server.url("/n")] {
      for (int j = 0; j < 5; ++j)
        if (auto r = copy.send(get(url)); r && r->body == "n") ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

TEST(HttpClientBuild, RefusesBadSettings) {
  // build refuses a zero time-out, a negative connect time-out and a user agent with a line break.
  EXPECT_FALSE(Client::build(ClientOptions{.timeout = Millis(0)}));
  EXPECT_FALSE(Client::build(ClientOptions{.connect_timeout = Millis(-1)}));
  EXPECT_FALSE(Client::build(ClientOptions{.user_agent = "a\r\nb"}));
  auto built = Client::build(ClientOptions{.timeout = Millis(10), .user_agent = "x/1"});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->options().user_agent, "x/1");
  // The fallback of the shared clients: the library's defaults.
  auto fallback = build_or_default(ClientOptions{.timeout = Millis(0), .user_agent = "x/1"});
  // build_or_default falls back to the library defaults when build fails, dropping every setting,
  // not only the bad one.
  EXPECT_EQ(fallback.options().timeout, std::nullopt);
  EXPECT_EQ(fallback.options().user_agent, std::nullopt);
}

TEST(HttpSharedClients, BuiltOnceWithTheirTimeOutsAndUserAgent) {
  EXPECT_EQ(user_agent(), "DiktoVoice/1.0.0-beta.5");
  const Client* seen[2] = {};
  // Two threads ask for the shared client at once, and both must get the same instance.
  std::thread a([&] { seen[0] = &decision_http_client(); });
  std::thread b([&] { seen[1] = &decision_http_client(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &decision_http_client());
  EXPECT_EQ(&llm_http_client(), &llm_http_client());
  // The two shared clients are distinct objects.
  EXPECT_NE(static_cast<const void*>(&llm_http_client()), seen[0]);

  // Each shared client has its own time-outs.
  EXPECT_EQ(decision_http_client().options().timeout, Millis(4000));
  EXPECT_EQ(decision_http_client().options().connect_timeout, Millis(2500));
  EXPECT_EQ(llm_http_client().options().timeout, Millis(20000));
  EXPECT_EQ(llm_http_client().options().connect_timeout, Millis(4000));
}

TEST(HttpSharedClients, SharedClientsSendTheUserAgentAndSpeechClientsNone) {
  FakeHttpServer server;
  server.on("POST", "/api/ai/decide", ScriptedReply{.body = "{}"});
  struct Case {
    const char* name;
    Client client;
    std::optional<std::string> user_agent;
  };
  // A client built from plain options sends no User-Agent at all, while both shared clients send
  // theirs.
  const Case cases[] = {
      {"decision", decision_http_client(), "DiktoVoice/1.0.0-beta.5"},
      {"llm", llm_http_client(), "DiktoVoice/1.0.0-beta.5"},
      {"speech", Client(ClientOptions{.timeout = Millis(30000)}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.client.send(
        Request{.method = Method::Post, .url = server.url("/api/ai/decide"), .body = JsonBody{"{}"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(server.last_request().header("User-Agent"), c.user_agent);
  }
}

}  // namespace
}  // namespace dikto::http
