// Downloads into a partial file, against the loopback fake server.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/async/runtime.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "stt/download.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace dikto::stt::download {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using test::ScriptedReply;

// Joins every progress payload with a newline, so one comparison checks the whole event sequence
// and its order.
std::string payloads_of(const platform::SimEventSink& sink) {
  std::string out;
  for (const auto& e : sink.events_named("model-download-progress")) out += e.payload + "\n";
  return out;
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh server, temporary directory, two-worker runtime, event sink and token;
// part is where every download is written.
struct DownloadFixture : ::testing::Test {
  FakeHttpServer server;
  dikto::testing::TempDir dir{"dikto-download"};
  async::Runtime runtime{{.worker_threads = 2}};
  platform::SimEventSink sink;
  CancellationToken token;
  fs::path part = dir.path() / "model.bin.part";

  // Runs the download on the runtime and blocks for its result, the number of bytes written;
  // progress goes to sink as events named model-download-progress with model_type "m".
  Result<std::uint64_t> get(const std::string& path) {
    return runtime
        .spawn_future(download_to_file(runtime, server.url(path), part, token,
                                       emit_progress(&sink, "model-download-progress", "model_type", "m")))
        .get();
  }
};

// With a Content-Length of 200, the first 50 bytes give 50 / 200 = 25.0 percent and the whole body
// 100.0; the delay spaces the chunks so each gives its own event.
TEST_F(DownloadFixture, OneEventPerChunkWithItsPercent) {
  ScriptedReply two_chunks;
  two_chunks.chunks = {std::string(50, 'a'), std::string(150, 'b')};
  two_chunks.chunk_delay = std::chrono::milliseconds(100);
  two_chunks.content_length = 200;
  server.on("GET", "/two", two_chunks);
  ASSERT_EQ(get("/two"), 200u);
  EXPECT_EQ(payloads_of(sink),
            "{\"model_type\":\"m\",\"downloaded_bytes\":50,\"total_bytes\":200,\"percent\":25.0}\n"
            "{\"model_type\":\"m\",\"downloaded_bytes\":200,\"total_bytes\":200,\"percent\":100.0}\n");
  EXPECT_EQ(read_file(part), std::string(50, 'a') + std::string(150, 'b'));

  // Without a Content-Length (chunked encoding) the total and percent are null.
  sink.clear();
  // Cleared before this download, so payloads_of sees only its events.
  ScriptedReply chunked;
  chunked.chunks = {"xy", "z"};
  chunked.chunk_delay = std::chrono::milliseconds(50);
  server.on("GET", "/chunked", chunked);
  ASSERT_EQ(get("/chunked"), 3u);
  EXPECT_EQ(payloads_of(sink),
            "{\"model_type\":\"m\",\"downloaded_bytes\":2,\"total_bytes\":null,\"percent\":null}\n"
            "{\"model_type\":\"m\",\"downloaded_bytes\":3,\"total_bytes\":null,\"percent\":null}\n");

  // An empty body still leaves its (empty) file.
  server.on("GET", "/empty", ScriptedReply{.body = ""});
  ASSERT_EQ(get("/empty"), 0u);
  EXPECT_TRUE(fs::exists(part));
}

TEST(DownloadProgress, PayloadTable) {
  struct Case {
    std::uint64_t written;
    std::optional<std::uint64_t> total;
    std::string percent;
  };
  // The 1-of-3 row fixes the exact digits printed; a total of zero gives null rather than a
  // division by zero, and a count past its total still prints, here 150.0.
  for (const Case& c : {Case{1, 3, "33.333336"}, Case{50, 200, "25.0"}, Case{0, 0, "null"}, Case{5, std::nullopt, "null"},
                        Case{300, 200, "150.0"}}) {
    const std::string total = c.total ? std::to_string(*c.total) : "null";
    EXPECT_EQ(progress_json("sidecar_id", "whisper-cpp", c.written, c.total),
              "{\"sidecar_id\":\"whisper-cpp\",\"downloaded_bytes\":" + std::to_string(c.written) +
                  ",\"total_bytes\":" + total + ",\"percent\":" + c.percent + "}");
  }
}

TEST_F(DownloadFixture, FailuresLeaveNoPartialFile) {
  // Contents that must survive a refused status: the file is not opened for writing before a
  // success status arrives.
  std::ofstream(part) << "stale bytes of an earlier attempt";
  auto missing = get("/missing");
  ASSERT_FALSE(missing);
  // /missing has no route, and the fake server answers it with 404 Not Found.
  EXPECT_EQ(missing.error(), "Download failed: 404 Not Found");
  EXPECT_EQ(read_file(part), "stale bytes of an earlier attempt") << "untouched before a success status";
  fs::remove(part);

  ScriptedReply short_body;
  short_body.chunks = {std::string(100, 'x')};
  // Content-Length promises 300 bytes but only 100 arrive, so the stream fails and the partial
  // file is removed.
  short_body.content_length = 300;
  server.on("GET", "/short", short_body);
  auto cut = get("/short");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Stream error: ")) << cut.error();
  EXPECT_FALSE(fs::exists(part));

  // A body under the partial file's path that cannot be created.
  part = dir.path() / "file" / "under.part";
  std::ofstream(dir.path() / "file") << "x";
  server.on("GET", "/ok", ScriptedReply{.body = "abc"});
  auto unwritable = get("/ok");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "Not a directory");
}

TEST_F(DownloadFixture, CancelledMidTransferRemovesTheFile) {
  ScriptedReply stalled;
  stalled.chunks = {"first chunk"};
  // hold_open keeps the connection open after the first chunk, so the download waits until the
  // token is cancelled.
  stalled.hold_open = true;
  server.on("GET", "/stall", stalled);
  auto pending = runtime.spawn_future(download_to_file(
      runtime, server.url("/stall"), part, token, emit_progress(&sink, "model-download-progress", "model_type", "m")));
  // Polls for up to 500 × 10 ms = 5 s for the first progress event, which shows the file was
  // opened and written.
  for (int i = 0; i < 500 && sink.events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_TRUE(fs::exists(part));
  token.cancel();
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled");
  EXPECT_FALSE(fs::exists(part));
}

// Every hop of a download keeps to https; plain http only from a loopback
// address to a loopback address. A refused hop fails naming its host, and
// nothing of it is fetched or kept.
TEST_F(DownloadFixture, RedirectsFollowOnlyOverHttps) {
  // A second loopback server on another port: plain http between loopback addresses is followed.
  FakeHttpServer other;
  const std::string port = std::to_string(server.port());
  for (auto* s : {&server, &other}) s->on("GET", "/file", ScriptedReply{.body = "model bytes"});
  struct Case {
    std::string location;
    std::string refused;  // the host the error names; empty when followed
  };
  const Case cases[] = {
      {"/file", ""},
      {other.url("/file"), ""},
      {"http://0.0.0.0:" + port + "/file?sig=SECRET", "http://0.0.0.0:" + port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // Removed before each case, so the existence checks see only this case's result.
    fs::remove(part);
    server.on("GET", "/moved", ScriptedReply{.status = 302, .headers = {{"Location", c.location}}});
    const std::size_t before = server.request_count();
    auto written = get("/moved");
    if (c.refused.empty()) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(read_file(part), "model bytes");
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Request to " + server.url("/moved") + " was redirected to plain http (" + c.refused +
                                   "): not followed");
    // Exactly one more request, the one to /moved: the refused hop is never fetched.
    EXPECT_EQ(server.request_count(), before + 1);
    EXPECT_FALSE(fs::exists(part));
  }
}

TEST(DownloadAddresses, OnlyHttpsOrLoopback) {
  // Scheme matching ignores case and localhost counts as loopback; other schemes, or none, are
  // refused, and the error text drops the query.
  for (const char* url : {"https://github.com/x", "http://127.0.0.1:8080/x", "http://localhost/x", "HTTPS://a.b/c"}) {
    EXPECT_TRUE(check_download_url(url)) << url;
  }
  for (const char* url : {"http://github.com/x", "ftp://127.0.0.1/x", "file:///etc/passwd", "github.com/x"}) {
    EXPECT_FALSE(check_download_url(url)) << url;
  }
  EXPECT_EQ(check_download_url("http://example.com/a?key=1").error(),
            "Download refused: http://example.com/a is not an https address");
}

TEST(DownloadDigest, AgreesWithSha256sumAndNamesAMismatch) {
  dikto::testing::TempDir dir{"dikto-digest"};
  const fs::path file = dir.path() / "blob";
  {
    std::ofstream out(file, std::ios::binary);
    // 200000 bytes following the pattern i × 7 mod 256; sha256sum's output begins with the 64 hex
    // digits read below, so the test needs a POSIX shell with sha256sum.
    for (int i = 0; i < 200000; ++i) out.put(static_cast<char>(i * 7));
  }
  std::string expected(64, ' ');
  FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  ASSERT_EQ(std::fread(expected.data(), 1, 64, pipe), 64u);
  ::pclose(pipe);
  EXPECT_EQ(sha256_file(file), expected);
  EXPECT_TRUE(check_sha256(file, expected));
  const std::string wrong(64, '0');
  EXPECT_EQ(check_sha256(file, wrong).error(), "SHA-256 mismatch: expected " + wrong + ", got " + expected);
  // A path that does not exist yields an error rather than a digest.
  EXPECT_FALSE(sha256_file(dir.path() / "none"));
}

}  // namespace
}  // namespace dikto::stt::download
