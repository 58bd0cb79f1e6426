/*
 * Implements the fake sync service by registering handlers on `server_` for pull, push, three
 * endpoints that always answer `{}`, and the sync secret. Every handler first goes through
 * `scripted`, which applies a pending hold and then any scripted failure. All state sits under
 * `mu_`, and `cv_` ties together `hold_next`, `wait_held`, `release` and the destructor. Pushes
 * and `put` stamp each stored item with `++now_ms_`, so `stored_at_ms` rises along `items_`. Pull
 * relies on that order to find where a page starts.
 */
#include "support/sync/fake_sync_service.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace dikto::test {
namespace {

std::string time_text(std::int64_t ms) {
  return time::format_rfc3339_offset(time::Instant::from_unix_millis(ms), 0, time::Fraction::Auto);
}

// Empty or unparseable text counts as 0 ms, so a pull with no `since` starts at the first stored
// item.
std::int64_t millis_of(const std::string& text) {
  auto t = time::parse_rfc3339(text);
  return t ? t->unix_millis() : 0;
}

ScriptedReply json_reply(const nlohmann::json& body) {
  return ScriptedReply{.status = 200, .body = body.dump(), .content_type = "application/json"};
}

}  // namespace

// The clock starts at the wall clock in milliseconds since the epoch.
FakeSyncService::FakeSyncService()
    : now_ms_(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count()) {
  server_.on("GET", "/api/sync/pull", [this](const CapturedRequest& r) { return pull(r); });
  server_.on("POST", "/api/sync/push", [this](const CapturedRequest& r) { return push(r); });
  for (const char* path : {"/api/stats/push", "/api/analytics/ingest", "/api/sync/reset"}) {
    server_.on("POST", path, [this](const CapturedRequest& r) {
      if (auto s = scripted(r)) return *s;
      return ScriptedReply{.status = 200, .body = "{}", .content_type = "application/json"};
    });
  }
  server_.on("GET", "/api/me/sync-secret", [this](const CapturedRequest& r) {
    if (auto s = scripted(r)) return *s;
    std::lock_guard lock(mu_);
    // Answers 404 until `set_secret` has been called.
    if (!secret_) return ScriptedReply{.status = 404, .body = "no secret"};
    return json_reply({{"secret", *secret_}});
  });
}

FakeSyncService::~FakeSyncService() {
  {
    std::lock_guard lock(mu_);
    // Setting `stopping_` and notifying wakes a request held in `scripted`, so it returns instead
    // of waiting for a `release()` that never comes.
    stopping_ = true;
  }
  cv_.notify_all();
  server_.stop();
}

std::optional<ScriptedReply> FakeSyncService::scripted(const CapturedRequest& request) {
  std::unique_lock lock(mu_);
  // Only one request is held per `hold_next`, because the path is cleared here. `held_` wakes
  // `wait_held`, and clearing `released_` afterwards makes each `release()` free one hold. A
  // `release()` made before the hold arrives lets that request go at once.
  if (hold_path_ && *hold_path_ == request.path) {
    hold_path_.reset();
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_ || stopping_; });
    released_ = false;
    held_ = false;
  }
  // The first rule for the path wins; while its `skip` is above zero, each request counts it down
  // and is served normally.
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->path != request.path) continue;
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    ScriptedReply reply{.status = it->status, .body = it->body};
    // The rule is dropped once its `count` reaches zero. Returning right after the erase keeps the
    // iterator from being used again.
    if (--it->count == 0) failures_.erase(it);
    return reply;
  }
  return std::nullopt;
}

ScriptedReply FakeSyncService::pull(const CapturedRequest& request) {
  if (auto s = scripted(request)) return *s;
  const std::string since = request.query("since").value_or("");
  const std::string after_id = request.query("after_id").value_or("");
  const std::optional<std::string> buckets = request.query("buckets");
  // `buckets` is a comma list matched whole by name. For `a,b`, the first pass compares `a`, then
  // `rest` becomes `b` with no comma, and `b` is compared. Without the parameter every bucket is
  // wanted.
  auto wanted = [&](const StoredItem& s) {
    if (!buckets) return true;
    std::string_view rest = *buckets;
    while (true) {
      const auto comma = rest.find(',');
      if (rest.substr(0, comma) == s.bucket) return true;
      if (comma == std::string_view::npos) return false;
      rest.remove_prefix(comma + 1);
    }
  };
  std::lock_guard lock(mu_);
  // Starts past the end, so when nothing was stored after `since` the page is empty.
  std::size_t start = items_.size();
  // Resumes right after the item whose id is `after_id` and whose `updated_at` equals `since`.
  auto cursor = std::find_if(items_.begin(), items_.end(), [&](const StoredItem& i) {
    return !after_id.empty() && i.id == after_id && i.updated_at == since;
  });
  if (cursor != items_.end()) {
    start = static_cast<std::size_t>(cursor - items_.begin()) + 1;
  } else {
    // Otherwise starts at the first item stored after `since`. This compares the fake's storing
    // clock, not `updated_at`, and works because stamps rise along `items_`.
    const std::int64_t since_ms = millis_of(since);
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].stored_at_ms > since_ms) {
        start = i;
        break;
      }
    }
  }
  nlohmann::json page = nlohmann::json::array();
  std::size_t i = start;
  // Only wanted items count toward `page_size_`. Afterwards `i` is one past the last item looked
  // at.
  for (; i < items_.size() && page.size() < page_size_; ++i) {
    const StoredItem& s = items_[i];
    if (!wanted(s)) continue;
    page.push_back({{"id", s.id},
                    {"bucket", s.bucket},
                    {"payload", s.payload},
                    {"updated_at", s.updated_at},
                    {"deleted", s.deleted}});
  }
  // `has_more` is true only if a wanted item remains beyond the page.
  const bool more = std::any_of(items_.begin() + static_cast<std::ptrdiff_t>(i), items_.end(), wanted);
  return json_reply({{"items", page}, {"has_more", more}, {"server_time", time_text(now_ms_)}});
}

ScriptedReply FakeSyncService::push(const CapturedRequest& request) {
  if (auto s = scripted(request)) return *s;
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  // A body that is not JSON or has no `items` gets 400 before anything is stored.
  if (body.is_discarded() || !body.contains("items")) return ScriptedReply{.status = 400, .body = "bad body"};
  std::uint32_t accepted = 0;
  std::uint32_t conflicts = 0;
  std::string server_time;
  {
    std::lock_guard lock(mu_);
    for (const auto& i : body["items"]) {
      StoredItem item{i.at("bucket").get<std::string>(), i.at("id").get<std::string>(),
                      i.at("payload").get<std::string>(), i.at("updated_at").get<std::string>(),
                      i.value("deleted", 0), 0};
      auto found = std::find_if(items_.begin(), items_.end(),
                                [&](const StoredItem& s) { return s.bucket == item.bucket && s.id == item.id; });
      // Refused only when the stored `updated_at` is strictly later. Equal times replace the
      // stored item, and unparseable times count as 0.
      if (found != items_.end() && millis_of(found->updated_at) > millis_of(item.updated_at)) {
        ++conflicts;
        continue;
      }
      // Erasing and appending moves a replaced item to the end, which keeps `stored_at_ms` rising
      // along `items_`.
      if (found != items_.end()) items_.erase(found);
      // Each accepted item gets its own stamp. With the clock at 1000, two items get 1001 and
      // 1002, and `server_time` reports 1002.
      item.stored_at_ms = ++now_ms_;
      items_.push_back(std::move(item));
      ++accepted;
    }
    conflicts_ += conflicts;
    server_time = time_text(now_ms_);
  }
  return json_reply({{"accepted", accepted}, {"conflicts", conflicts}, {"server_time", server_time}});
}

// Same replacement as a push, but without the conflict check.
void FakeSyncService::put(StoredItem item) {
  std::lock_guard lock(mu_);
  std::erase_if(items_, [&](const StoredItem& s) { return s.bucket == item.bucket && s.id == item.id; });
  item.stored_at_ms = ++now_ms_;
  items_.push_back(std::move(item));
}

std::vector<StoredItem> FakeSyncService::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

std::optional<StoredItem> FakeSyncService::item(const std::string& bucket, const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const StoredItem& s : items_) {
    if (s.bucket == bucket && s.id == id) return s;
  }
  return std::nullopt;
}

std::uint32_t FakeSyncService::conflicts() const {
  std::lock_guard lock(mu_);
  return conflicts_;
}

std::string FakeSyncService::now_text() const {
  std::lock_guard lock(mu_);
  return time_text(now_ms_);
}

// Moves the clock, so later stamps and `server_time` jump by `ms`.
void FakeSyncService::advance_ms(std::int64_t ms) {
  std::lock_guard lock(mu_);
  now_ms_ += ms;
}

void FakeSyncService::set_page_size(std::size_t n) {
  std::lock_guard lock(mu_);
  page_size_ = n;
}

void FakeSyncService::set_secret(std::string secret) {
  std::lock_guard lock(mu_);
  secret_ = std::move(secret);
}

// Appended, so an earlier rule for the same path is used up first.
void FakeSyncService::fail_next(const std::string& path, int count, int status, std::string body, int skip) {
  std::lock_guard lock(mu_);
  failures_.push_back({path, count, status, skip, std::move(body)});
}

void FakeSyncService::hold_next(const std::string& path) {
  std::lock_guard lock(mu_);
  hold_path_ = path;
}

// Gives false if no held request arrives within 20 s.
bool FakeSyncService::wait_held() {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; });
}

void FakeSyncService::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

// Counted from what `server_` captured, matching both method and path.
std::size_t FakeSyncService::count(const std::string& method, const std::string& path) const {
  std::size_t n = 0;
  for (const CapturedRequest& r : server_.requests()) n += r.method == method && r.path == path;
  return n;
}

std::vector<CapturedRequest> FakeSyncService::requests_to(const std::string& path) const {
  std::vector<CapturedRequest> out;
  for (const CapturedRequest& r : server_.requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace dikto::test
