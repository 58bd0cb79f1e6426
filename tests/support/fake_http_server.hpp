#pragma once
// A scripted HTTP server on 127.0.0.1 with an ephemeral port, for tests.
// Routes answer with scripted replies (status, headers, body, delays, stalls,
// chunked bodies); every request is captured with its headers, body and
// multipart parts. Unscripted routes answer 404.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dikto::test {

using Millis = std::chrono::milliseconds;

struct CapturedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string data;
};

struct CapturedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> params;  // decoded query
  std::string body;                 // empty for multipart forms: see parts
  std::vector<CapturedPart> parts;  // multipart/form-data parts, by name

  // First header of this name, ignoring case.
  std::optional<std::string> header(std::string_view name) const;
  const CapturedPart* part(std::string_view name) const;
  // Decoded query parameter.
  std::optional<std::string> query(std::string_view name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  Millis delay{0};  // before anything of the reply is sent
  // When not empty, the body is sent with chunked transfer encoding, one
  // chunk per entry (`body` is then unused), `chunk_delay` apart.
  std::vector<std::string> chunks;
  Millis chunk_delay{0};
  // After the chunks, keep the connection open without ending the body
  // until the server stops.
  bool hold_open = false;
  // With chunks: the body is announced by this Content-Length instead of
  // chunked encoding; a length beyond the chunks' total cuts the body short
  // (the connection closes after the last chunk).
  std::optional<std::size_t> content_length;
};

using RouteHandler = std::function<ScriptedReply(const CapturedRequest&)>;

class FakeHttpServer {
 public:
  FakeHttpServer();  // listening when constructed
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  std::string base_url() const;                // "http://127.0.0.1:<port>"
  std::string url(std::string_view path) const;  // base_url() + path

  // Every request of this method ("GET", "POST"...) and path gets the reply.
  void on(std::string method, std::string path, ScriptedReply reply);
  // The replies in turn; the last one repeats.
  void on_sequence(std::string method, std::string path, std::vector<ScriptedReply> replies);
  void on(std::string method, std::string path, RouteHandler handler);

  std::vector<CapturedRequest> requests() const;
  std::size_t request_count() const;
  // The last captured request; fails the test when there is none.
  CapturedRequest last_request() const;
  // Waits (bounded) until `n` requests have arrived.
  bool wait_for_requests(std::size_t n, Millis timeout = Millis(5000)) const;

  // Stops the server: delays and stalls end at once, the port closes.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, for
// as long as the object lives.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int port() const { return port_; }
  std::string url(std::string_view path) const;

 protected:
  std::vector<int> fds_;  // the bound socket first
  int port_ = 0;
};

// A port on 127.0.0.1 where a connection attempt never completes: it listens
// with a full backlog and never accepts, so a client waits for its connect
// time-out.
class UnansweredPort : public RefusedPort {
 public:
  UnansweredPort();
};

}  // namespace dikto::test
