/*
 * RawServer accepts connections on a background thread and reads one HTTP request from each
 * connection, up to its Content-Length. It stores each request as a RawRequest, answers with the
 * same status and JSON body every time, then closes the connection. Tests read the stored requests
 * through requests() while the thread may still be appending, so both sides go through mu_.
 * Destruction stops the loop by shutting the listening socket, which makes the blocked accept
 * fail.
 */
#pragma once
// A one-route HTTP server on 127.0.0.1 that keeps every request's bytes as
// they came over the wire (a multipart body included, which the fake server
// of tests/support parses away), for independent readers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dikto::stt::testing {

struct RawRequest {
  std::string head;  // request line and headers
  std::string body;

  // The value of a header (first match, name compared ignoring case).
  std::string header(std::string_view name) const {
    // Scanning starts after the request line. Each pass takes the text between one CRLF and the
    // next. The last line runs to the end of head because end is npos, which also ends the loop.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const std::size_t end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end - at - 2);
      const std::size_t colon = line.find(':');
      // The colon must sit exactly at the name's length, so a longer header name that merely
      // starts with the wanted name does not match.
      if (colon != std::string::npos && colon == name.size() &&
          std::equal(name.begin(), name.end(), line.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
      }
      at = end;
    }
    // An absent header yields an empty string.
    return {};
  }
};

class RawServer {
 public:
  explicit RawServer(std::string reply_body, int status = 200) : reply_(std::move(reply_body)), status_(status) {
    // The zeroed sockaddr leaves port 0, so the system picks a free port, which getsockname then
    // reads back.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    // The thread starts only after listen, so a client using base_url right after construction is
    // queued rather than refused.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    // shutdown makes the accept blocked in serve fail, so the thread returns and join does not
    // hang.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      RawRequest r;
      std::string data;
      char buf[65536];
      std::size_t head_end = std::string::npos;
      std::size_t length = 0;
      for (;;) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
          r.head = data.substr(0, head_end);
          // Prefixing "0" turns a missing header into 0 and leaves a present number unchanged
          // ("0123" parses as 123).
          length = std::stoul("0" + r.header("Content-Length"));
        }
        if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
      }
      // A connection closed before the blank line is still recorded, with an empty head and body.
      if (head_end != std::string::npos) r.body = data.substr(head_end + 4, length);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(std::move(r));
      }
      // The reply ignores what was asked and closes the connection. MSG_NOSIGNAL keeps a client
      // that already hung up from raising SIGPIPE in the test process.
      const std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\n" +
                                "Content-Length: " + std::to_string(reply_.size()) + "\r\nConnection: close\r\n\r\n" +
                                reply_;
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::string reply_;
  int status_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<RawRequest> requests_;
  std::thread thread_;
};

}  // namespace dikto::stt::testing
