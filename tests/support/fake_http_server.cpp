/*
 * Runs an httplib server on its own thread that sends every request of five methods to one
 * handler, which records the request, looks up a scripted route by method and path, and writes the
 * reply, pausing for delays on a condition variable. Impl's mutex guards the routes, the captured
 * requests and the stopping flag. The same condition variable wakes pauses when stop() runs and
 * wakes wait_for_requests() when a request is captured. RefusedPort reserves a loopback port by
 * binding without listening; UnansweredPort adds a listen with a zero backlog and fills the queue
 * with its own connections.
 */
#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace dikto::test {
namespace {

// Characters pass to tolower as unsigned char, since a negative char other than EOF is undefined
// behaviour there.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Copies the request so routes and tests never hold httplib objects; each uploaded file becomes
// one part.
CapturedRequest capture(const httplib::Request& req) {
  CapturedRequest c;
  c.method = req.method;
  c.path = req.path;
  c.target = req.target;
  for (const auto& [k, v] : req.headers) c.headers.emplace_back(k, v);
  for (const auto& [k, v] : req.params) c.params.emplace_back(k, v);
  c.body = req.body;
  for (const auto& [name, f] : req.files)
    c.parts.push_back(CapturedPart{f.name, f.filename, f.content_type, f.content});
  return c;
}

}  // namespace

// Header names match without regard to case, as in HTTP; query names and part names must match
// exactly.
std::optional<std::string> CapturedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

const CapturedPart* CapturedRequest::part(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

std::optional<std::string> CapturedRequest::query(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return std::nullopt;
}

struct FakeHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, RouteHandler> routes;
  std::vector<CapturedRequest> captured;

  // Sleeps, or returns false at once when the server stops.
  bool pause(Millis d) {
    std::unique_lock lock(mu);
    // The predicate makes wait_for return true once stopping is set, so the result is true only
    // when the whole delay passed; a zero delay just checks the flag.
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    CapturedRequest cap = capture(req);
    RouteHandler route;
    {
      std::lock_guard lock(mu);
      // Captured before the route lookup, so requests answered 404 are counted too.
      captured.push_back(cap);
      auto it = routes.find({req.method, req.path});
      // The handler is copied out so it runs without the lock and a route replaced meanwhile
      // cannot change it.
      if (it != routes.end()) route = it->second;
    }
    cv.notify_all();
    if (!route) {
      res.status = 404;
      res.set_content("no scripted route for " + req.method + " " + req.path, "text/plain");
      return;
    }
    // Shared because the content providers below outlive this call and must stay copyable.
    auto reply = std::make_shared<ScriptedReply>(route(cap));
    // A stop during the delay ends the request here, with the response left as it is.
    if (!pause(reply->delay)) return;
    res.status = reply->status;
    for (const auto& [k, v] : reply->headers) res.set_header(k, v);
    if (reply->chunks.empty() && !reply->hold_open) {
      res.set_content(reply->body, reply->content_type);
      return;
    }
    // The provider is called again while fewer bytes than announced were written; the first call
    // writes every chunk and the second returns false, closing the connection. Example: length 100
    // with chunks of 40 bytes in all gives one write, then a cut.
    if (reply->content_length) {
      res.set_content_provider(
          *reply->content_length, reply->content_type,
          [this, reply, sent = false](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
            if (sent) return false;  // the announced length was not reached: cut short
            sent = true;
            for (std::size_t i = 0; i < reply->chunks.size(); ++i) {
              if (i > 0 && !pause(reply->chunk_delay)) return false;
              if (!sink.write(reply->chunks[i].data(), reply->chunks[i].size())) return false;
            }
            return true;
          });
      return;
    }
    res.set_chunked_content_provider(
        reply->content_type, [this, reply](std::size_t, httplib::DataSink& sink) {
          for (std::size_t i = 0; i < reply->chunks.size(); ++i) {
            if (i > 0 && !pause(reply->chunk_delay)) return false;
            if (!sink.write(reply->chunks[i].data(), reply->chunks[i].size())) return false;
          }
          // Polls every 10 ms until the client goes or the server stops, then returns false so no
          // final chunk is ever sent.
          if (reply->hold_open) {
            while (sink.is_writable() && pause(Millis(10))) {
            }
            return false;
          }
          // Sends the terminating zero-length chunk.
          sink.done();
          return true;
        });
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  // A raw pointer suffices: stop() joins the server thread before impl_ is destroyed.
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // The pattern matches every path, so routing is left to handle().
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
  // One request per connection: an idle kept-alive connection would hold
  // stop() for the whole keep-alive time-out.
  impl_->server.set_keep_alive_max_count(1);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  // A non-fatal failure: construction goes on and port() reports the unusable value.
  if (impl_->port <= 0) ADD_FAILURE() << "fake HTTP server could not bind to 127.0.0.1";
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under the lock before notifying, so a pause cannot miss it between its check and its
    // wait.
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeHttpServer::port() const { return impl_->port; }
std::string FakeHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}
std::string FakeHttpServer::url(std::string_view path) const {
  return base_url() + std::string(path);
}

void FakeHttpServer::on(std::string method, std::string path, ScriptedReply reply) {
  on(std::move(method), std::move(path),
     [reply = std::move(reply)](const CapturedRequest&) { return reply; });
}

void FakeHttpServer::on_sequence(std::string method, std::string path,
                                 std::vector<ScriptedReply> replies) {
  // Shared so every copy of the handler advances the same counter; the mutex serializes concurrent
  // requests.
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  on(std::move(method), std::move(path),
     [state, replies = std::move(replies)](const CapturedRequest&) {
       std::lock_guard lock(state->first);
       // With no replies, each request gets a default ScriptedReply: 200 with an empty body.
       if (replies.empty()) return ScriptedReply{};
       // Example: two replies and three requests give indices 0, 1, 1.
       auto i = std::min(state->second++, replies.size() - 1);
       return replies[i];
     });
}

void FakeHttpServer::on(std::string method, std::string path, RouteHandler handler) {
  std::lock_guard lock(impl_->mu);
  // Replaces any earlier handler for the same method and path.
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<CapturedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  // A copy, so callers can read it without the lock.
  return impl_->captured;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->captured.size();
}

CapturedRequest FakeHttpServer::last_request() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->captured.empty()) {
    ADD_FAILURE() << "the fake HTTP server received no request";
    return {};
  }
  return impl_->captured.back();
}

bool FakeHttpServer::wait_for_requests(std::size_t n, Millis timeout) const {
  std::unique_lock lock(impl_->mu);
  // False when the timeout passes first.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->captured.size() >= n; });
}

RefusedPort::RefusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Kept even when bind fails, so the destructor still closes it.
  if (fd >= 0) fds_.push_back(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, read back by getsockname; port_ stays 0 on failure.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "could not reserve a loopback port";
    return;
  }
  port_ = ntohs(addr.sin_port);
}

RefusedPort::~RefusedPort() {
  for (int fd : fds_) ::close(fd);
}

UnansweredPort::UnansweredPort() {
  // fds_[0] is the socket bound by RefusedPort.
  if (fds_.empty() || ::listen(fds_[0], 0) != 0) {
    ADD_FAILURE() << "could not listen on a loopback port";
    return;
  }
  // Fill the accept queue: later connection attempts get no answer.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  // Nonblocking, so a connect that the queue cannot take does not hang this constructor; its
  // result is ignored.
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    fds_.push_back(fd);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
}

std::string RefusedPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace dikto::test
