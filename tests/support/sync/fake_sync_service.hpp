#pragma once
// A stateful fake of the maker's sync service on a loopback FakeHttpServer:
// items by bucket and id in storing order (a replaced item moves last), each
// stamped with the fake's own clock when stored; pulls page through them
// after a position; a push older than the stored item is refused and
// counted in `conflicts`. Any request can be made to fail, or held until the
// test releases it. The statistics and analytics endpoints answer 200; the
// sync secret is served when one is set.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace dikto::test {

struct StoredItem {
  std::string bucket;
  std::string id;
  std::string payload;
  std::string updated_at;
  int deleted = 0;
  std::int64_t stored_at_ms = 0;  // the fake's clock when stored
};

class FakeSyncService {
 public:
  // The clock starts at the real time and moves 1 ms per stored item (and
  // when advanced).
  FakeSyncService();
  ~FakeSyncService();

  FakeHttpServer& http() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  // Stores an item as another device's push would.
  void put(StoredItem item);
  std::vector<StoredItem> items() const;
  std::optional<StoredItem> item(const std::string& bucket, const std::string& id) const;
  std::uint32_t conflicts() const;
  // The fake's clock as the service writes it.
  std::string now_text() const;
  void advance_ms(std::int64_t ms);
  void set_page_size(std::size_t n);
  void set_secret(std::string secret);

  // After `skip` more requests to `path`, the next `count` answer `status`
  // with `body`.
  void fail_next(const std::string& path, int count = 1, int status = 500, std::string body = "", int skip = 0);
  // The next request to `path` waits, before anything is done, until
  // release(); wait_held() waits (bounded) until it has arrived.
  void hold_next(const std::string& path);
  bool wait_held();
  void release();

  // Requests to a path, as captured.
  std::size_t count(const std::string& method, const std::string& path) const;
  std::vector<CapturedRequest> requests_to(const std::string& path) const;

 private:
  ScriptedReply pull(const CapturedRequest& request);
  ScriptedReply push(const CapturedRequest& request);
  std::optional<ScriptedReply> scripted(const CapturedRequest& request);

  FakeHttpServer server_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<StoredItem> items_;
  std::int64_t now_ms_;
  std::uint32_t conflicts_ = 0;
  std::size_t page_size_ = 500;
  std::optional<std::string> secret_;
  struct Failure {
    std::string path;
    int count;
    int status;
    int skip;
    std::string body;
  };
  std::vector<Failure> failures_;
  std::optional<std::string> hold_path_;
  bool held_ = false;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace dikto::test
