#pragma once
// Every provider pointed at one loopback fake server, a runtime to run the
// requests on, and the log lines written meanwhile (which must never hold a
// key).

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "core/log.hpp"
#include "llm/transport.hpp"
#include "support/fake_http_server.hpp"
#include "support/stream_server.hpp"

namespace dikto::llm {

inline void PrintTo(const PlainTextCompletion& c, std::ostream* os) {
  *os << "'" << c.text << "'" << (c.truncated ? " truncated" : "");
}
inline void PrintTo(const Result<PlainTextCompletion>& r, std::ostream* os) {
  if (r) {
    PrintTo(*r, os);
  } else {
    *os << "error: " << r.error();
  }
}

}  // namespace dikto::llm

namespace dikto::llm::testing {

using dikto::test::CapturedRequest;
using dikto::test::FakeHttpServer;
using dikto::test::ScriptedReply;

class LogLines : public log::Sink {
 public:
  void write(const log::Record& r) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(r.message);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

using dikto::testing::python3;

// A JSON reply.
inline ScriptedReply json_reply(std::string body, int status = 200) {
  return ScriptedReply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

class LlmTest : public ::testing::Test {
 protected:
  LlmTest() {
    for (auto service : {http::Service::OpenAi, http::Service::Groq, http::Service::Anthropic, http::Service::Gemini,
                         http::Service::Deepgram, http::Service::ElevenLabs, http::Service::Xai}) {
      http::set_endpoint(service, server.base_url());
    }
    // Another host name, so that OpenRouter's host is not in every base.
    http::set_endpoint(http::Service::OpenRouter, "http://localhost:" + std::to_string(server.port()));
    log::set_sink(logs);
  }
  ~LlmTest() override {
    log::reset_sinks();
    http::reset_endpoints();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return rt.spawn_future(std::move(task)).get();
  }
  Transport transport() { return llm_transport(rt); }

  FakeHttpServer server;
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2}};
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
};

}  // namespace dikto::llm::testing
