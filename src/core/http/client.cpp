// The HTTP client on libcurl. Each request runs on the calling thread through
// a curl multi handle, so that a cancellation can wake the wait at once
// (curl_multi_wakeup) instead of waiting for the next progress tick. Pairs of
// multi and easy handles are pooled per client: their connections are reused
// by later requests. Redirects are followed here, one transfer each, so that
// every step can be checked against the request's origin.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/http/endpoints.hpp"
#include "core/text.hpp"
#include "core/http/http.hpp"
#include "core/http/url_parts.hpp"
#include "core/log.hpp"
#include "core/shared_library.hpp"

namespace dikto::http {
namespace {

constexpr std::size_t kMaxIdleHandles = 8;

// The functions of libcurl, loaded with the first client or request: it
// and the two dozen libraries it pulls in (TLS, Kerberos, LDAP, SSH...) are
// not loaded while the program starts.
#define DIKTO_CURL_FUNCTIONS(X) \
  X(easy_cleanup, curl_easy_cleanup) \
  X(easy_getinfo, curl_easy_getinfo) \
  X(easy_init, curl_easy_init) \
  X(easy_reset, curl_easy_reset) \
  X(easy_setopt, curl_easy_setopt) \
  X(easy_strerror, curl_easy_strerror) \
  X(global_init, curl_global_init) \
  X(mime_addpart, curl_mime_addpart) \
  X(mime_data, curl_mime_data) \
  X(mime_filename, curl_mime_filename) \
  X(mime_free, curl_mime_free) \
  X(mime_init, curl_mime_init) \
  X(mime_name, curl_mime_name) \
  X(mime_type, curl_mime_type) \
  X(multi_add_handle, curl_multi_add_handle) \
  X(multi_cleanup, curl_multi_cleanup) \
  X(multi_info_read, curl_multi_info_read) \
  X(multi_init, curl_multi_init) \
  X(multi_perform, curl_multi_perform) \
  X(multi_poll, curl_multi_poll) \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_strerror, curl_multi_strerror) \
  X(multi_wakeup, curl_multi_wakeup) \
  X(slist_append, curl_slist_append) \
  X(slist_free_all, curl_slist_free_all)

struct Curl {
  DIKTO_CURL_FUNCTIONS(DIKTO_LIBRARY_FIELD)
};

const Result<Curl>& loaded_curl() {
  static const Result<Curl> loaded = [] {
    auto api = load_functions<Curl>("libcurl.so.4", [](const SharedLibrary& library, Curl& api) -> Status {
      DIKTO_CURL_FUNCTIONS(DIKTO_LIBRARY_BIND)
      if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("curl_global_init failed");
      return ok();
    });
    if (!api) log::warn("dikto_voice::http", "HTTP client unavailable: {}", api.error());
    return api;
  }();
  return loaded;
}

bool curl_ready() { return loaded_curl().has_value(); }

// libcurl's functions, once curl_ready().
const Curl& curl() { return *loaded_curl(); }

using detail::iequals;

constexpr std::string_view kBreaks("\r\n\0", 3);  // never allowed in a header line

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Control bytes written as "%XX", so that a message stays on one line.
std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_control(c))
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

Error make_error(ErrorKind kind, std::string_view message) { return Error{kind, escape_controls(message)}; }

// The query of `url` (after "?", before "#"), which may hold keys.
std::string_view query_of(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return {};
  auto rest = url.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

// Removes every trace of the URL's query and user information from a text of
// the transport library.
std::string redact(std::string text, std::string_view url) {
  auto replace_all = [&text](std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
      text.replace(pos, what.size(), with);
      pos += with.size();
    }
  };
  replace_all(url, url_for_display(url));
  replace_all(query_of(url), "…");
  return text;
}

// ---------------------------------------------------------------------------
// Handles

struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

void destroy(Handles h) {
  if (h.easy) curl().easy_cleanup(h.easy);
  if (h.multi) curl().multi_cleanup(h.multi);
}

// Lets a cancellation callback on another thread wake a waiting transfer, and
// keeps it from touching the multi handle once the transfer has ended.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lock(mu);
    if (multi) curl().multi_wakeup(multi);
  }
  void detach() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }
};

// State of one transfer, seen by curl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  bool connected = false;
  bool stopped_by_consumer = false;
  // When the last byte of the reply (head or body) arrived; the start of the
  // transfer before the first.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  std::string callback_error;
  // With Request::receive_buffer: body bytes read but not yet handed to
  // on_body. curl hands them over 16 KiB at a time; they go on together
  // once the buffer is full or curl has read what the connection had.
  std::string held;
};

int on_prereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): start again.
    t->response.headers.clear();
    t->response.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      for (auto i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      t->response.status = code;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.push_back(
        Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

// Hands a block of the body to on_body; false when the transfer must stop
// (the consumer said so, or threw).
bool give_body(Transfer& t, std::string_view block) {
  try {
    if (t.request->on_body(t.response, block)) return true;
    t.stopped_by_consumer = true;
  } catch (const std::exception& e) {
    t.callback_error = e.what();
  } catch (...) {
    t.callback_error = "unknown error";
  }
  return false;
}

// Hands over what is held, if anything.
bool give_held(Transfer& t) {
  if (t.held.empty()) return true;
  const bool go_on = give_body(t, t.held);
  t.held.clear();
  return go_on;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = std::chrono::steady_clock::now();
  std::string_view block(data, size * count);
  if (t->request->on_body && t->response.ok()) {
    if (const auto buffer = t->request->receive_buffer) {
      if (t->held.capacity() < *buffer) t->held.reserve(*buffer);
      t->held.append(block);
      if (t->held.size() >= *buffer && !give_held(*t)) return CURL_WRITEFUNC_ERROR;
      return block.size();
    }
    return give_body(*t, block) ? block.size() : CURL_WRITEFUNC_ERROR;
  }
  if (const auto limit = t->request->body_limit) {
    const std::size_t room = *limit > t->response.body.size() ? *limit - t->response.body.size() : 0;
    if (block.size() > room) {
      t->response.body.append(block.substr(0, room));
      t->response.body_cut = true;
      t->stopped_by_consumer = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  t->response.body.append(block);
  return block.size();
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl().mime_free(m); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

bool has_header(const Request& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const Header& h) { return iequals(h.name, name); });
}

// Checks everything that can be checked before a byte is sent.
std::expected<void, Error> validate(const Request& request) {
  auto refuse = [](std::string_view message) {
    return std::unexpected(make_error(ErrorKind::Refused, message));
  };
  // curl would cut the URL at a NUL and send what stands before it.
  if (std::any_of(request.url.begin(), request.url.end(), is_control))
    return refuse(fmt::format("Invalid URL: {}: it must not hold control characters",
                              url_for_display(request.url)));
  auto parts = detail::split_url(request.url);
  if (!parts) return refuse(fmt::format("Invalid URL: {}", url_for_display(request.url)));
  if (!iequals(parts->scheme, "http") && !iequals(parts->scheme, "https"))
    return refuse(fmt::format("Unsupported URL scheme: {}", url_for_display(request.url)));
  for (const auto& h : request.headers)
    if (auto st = check_header(h.name, h.value); !st) return refuse(st.error());
  if (const auto* mp = std::get_if<MultipartBody>(&request.body)) {
    auto clean = [&](const std::optional<std::string>& field) {
      return !field || field->find_first_of(kBreaks) == std::string::npos;
    };
    for (const auto& p : mp->parts)
      if (!clean(p.name) || !clean(p.file_name) || !clean(p.content_type))
        return refuse(fmt::format(
            "Invalid multipart part \"{}\": names and types must not hold CR, LF or NUL",
            p.name.substr(0, p.name.find_first_of(kBreaks))));
  }
  if (has_header(request, "Authorization"))
    if (auto st = check_credential_target(request.url); !st) return refuse(st.error());
  return {};
}

// ---------------------------------------------------------------------------
// Redirects

constexpr int kMaxRedirects = 10;

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port of an http(s) URL: scheme and host in lower case, the
// port as given or the scheme's default.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
  std::string text() const { return scheme + "://" + host + ":" + port; }
};

std::optional<Origin> origin_of(std::string_view url) {
  auto parts = detail::split_url(url);
  if (!parts) return std::nullopt;
  Origin o{text::to_ascii_lower(parts->scheme), text::to_ascii_lower(parts->host), std::string(parts->port)};
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
  if (o.port.empty()) o.port = o.scheme == "https" ? "443" : "80";
  return o;
}

bool is_credential(const Header& h) { return h.credential || iequals(h.name, "Authorization"); }

// What one transfer of a request sends: the request itself at first, then
// what each redirect makes of it.
struct Hop {
  Method method;
  std::string url;
  const Body* body;  // the request's body, or nothing once a redirect dropped it
  std::vector<const Header*> headers;

  bool has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const Header* h) { return iequals(h->name, name); });
  }
};

// Turns the hop into the request that a redirect with this status leads to
// (same origin or not is decided by the caller).
void redirect(Hop& hop, int status, std::string location) {
  const bool to_get = status == 303 ? hop.method != Method::Get
                                    : (status == 301 || status == 302) && hop.method == Method::Post;
  if (to_get) {
    hop.method = Method::Get;
    hop.body = nullptr;
    std::erase_if(hop.headers, [](const Header* h) { return iequals(h->name, "Content-Type"); });
  }
  hop.url = std::move(location);
}

}  // namespace

// ---------------------------------------------------------------------------

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::string url_for_display(std::string_view url) {
  auto end = url.find_first_of("?#");
  std::string out = escape_controls(url.substr(0, end));
  auto scheme_end = out.find("://");
  if (scheme_end != std::string::npos) {
    auto auth_start = scheme_end + 3;
    auto auth_end = out.find('/', auth_start);
    auto at = out.rfind('@', auth_end == std::string::npos ? out.size() : auth_end);
    if (at != std::string::npos && at >= auth_start) out.erase(auth_start, at + 1 - auth_start);
  }
  return out;
}

Status check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
    return fail("Invalid header name: it must be a non-empty token without spaces or separators");
  if (value.find_first_of(kBreaks) != std::string_view::npos)
    return fail(fmt::format(
        "Invalid value for header \"{}\": it must not hold CR, LF or NUL characters", name));
  return ok();
}

struct Client::Impl {
  ClientOptions options;
  std::mutex mu;
  std::vector<Handles> idle;

  explicit Impl(ClientOptions o) : options(std::move(o)) {}
  ~Impl() {
    for (auto h : idle) destroy(h);
  }

  Handles acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        auto h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    Handles h{curl().multi_init(), curl().easy_init()};
    if (!h.multi || !h.easy) {
      destroy(h);
      return {};
    }
    return h;
  }

  void release(Handles h) {
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdleHandles)
      idle.push_back(h);
    else
      destroy(h);
  }
};

Client::Client() : Client(ClientOptions{}) {}
Client::Client(ClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Result<Client> Client::build(ClientOptions options) {
  auto positive = [](const std::optional<Millis>& t) { return !t || t->count() > 0; };
  if (!positive(options.timeout) || !positive(options.connect_timeout))
    return fail("Invalid HTTP client settings: time-outs must be positive");
  if (options.user_agent)
    if (auto st = check_header("User-Agent", *options.user_agent); !st)
      return fail("Invalid HTTP client settings: ", st.error());
  // libcurl is loaded by the first request, not here: clients are made while
  // the program starts.
  return Client(std::move(options));
}

const ClientOptions& Client::options() const { return impl_->options; }

namespace {

// The end of one transfer.
struct HopOutcome {
  Transfer transfer;
  CURLcode code = CURLE_OK;
  CURLMcode mcode = CURLM_OK;
  bool cancelled = false;
  bool idle = false;  // Request::idle_timeout passed without a byte
  std::string error_text;  // curl's own description of a failure
  std::optional<std::string> location;  // where a redirect reply leads, resolved
};

// The error, with the reply whose final head had arrived before the failure
// and what was read of its body.
Error with_reply(Error error, Response& reply) {
  error.status = reply.status;
  if (reply.status >= 200) error.partial = std::move(reply);
  return error;
}

// Runs one transfer without following redirects, waking at once on
// cancellation.
HopOutcome run_hop(Handles h, const Request& request, const Hop& hop, std::optional<Millis> total,
                   std::optional<Millis> connect, const ClientOptions& opts) {
  CURL* easy = h.easy;
  curl().easy_reset(easy);
  HopOutcome out;
  Transfer& t = out.transfer;
  t.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Headers. Custom headers come last so that they replace curl's own.
  SlistPtr headers;
  auto add_header = [&headers](const std::string& line) {
    headers.reset(curl().slist_append(headers.release(), line.c_str()));
  };
  add_header("Expect:");  // no 100-continue round trip for large bodies
  MimePtr mime;
  auto set_fields = [&](const std::string& data, std::string_view type) {
    if (!type.empty() && !hop.has_header("Content-Type")) add_header(fmt::format("Content-Type: {}", type));
    curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(data.size()));
    curl().easy_setopt(easy, CURLOPT_POSTFIELDS, data.data());
  };
  static const Body kNoBody;
  const Body& body = hop.body ? *hop.body : kNoBody;
  if (const auto* raw = std::get_if<RawBody>(&body)) {
    set_fields(raw->data, raw->content_type);
  } else if (const auto* json = std::get_if<JsonBody>(&body)) {
    set_fields(json->text, "application/json");
  } else if (const auto* form = std::get_if<MultipartBody>(&body)) {
    mime.reset(curl().mime_init(easy));
    for (const auto& p : form->parts) {
      curl_mimepart* part = curl().mime_addpart(mime.get());
      curl().mime_name(part, p.name.c_str());
      curl().mime_data(part, p.data.data(), p.data.size());
      if (p.file_name) curl().mime_filename(part, p.file_name->c_str());
      if (p.content_type) curl().mime_type(part, p.content_type->c_str());
    }
    curl().easy_setopt(easy, CURLOPT_MIMEPOST, mime.get());
  } else if (hop.method == Method::Post) {
    static const std::string empty;
    set_fields(empty, {});
  }
  if (hop.method != Method::Post && (hop.method != Method::Get || !std::holds_alternative<std::monostate>(body)))
    curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_name(hop.method).data());
  for (const Header* hd : hop.headers)
    add_header(hd->value.empty() ? hd->name + ";" : hd->name + ": " + hd->value);
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  if (total) curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(total->count()));
  if (connect) curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(connect->count()));
  if (opts.user_agent) curl().easy_setopt(easy, CURLOPT_USERAGENT, opts.user_agent->c_str());

  curl().easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed by Client::send
  curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl().easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl().easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl().easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  if (request.receive_buffer) {
    curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, long(std::min<std::size_t>(*request.receive_buffer, CURL_MAX_READ_SIZE)));
  }

  auto waker = std::make_shared<Waker>();
  waker->multi = h.multi;
  std::uint64_t cancel_id = 0;
  if (request.cancel) cancel_id = request.cancel->on_cancel([waker] { waker->wake(); });

  out.mcode = curl().multi_add_handle(h.multi, easy);
  while (out.mcode == CURLM_OK) {
    int running = 0;
    out.mcode = curl().multi_perform(h.multi, &running);
    if (out.mcode != CURLM_OK) break;
    // What curl read in this round goes on before any wait.
    if (!give_held(t)) {
      out.code = CURLE_WRITE_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl().multi_info_read(h.multi, &left))
        if (msg->msg == CURLMSG_DONE) out.code = msg->data.result;
      break;
    }
    if (request.cancel && request.cancel->is_cancelled()) {
      out.cancelled = true;
      break;
    }
    long wait_ms = 1000;
    if (const auto idle = request.idle_timeout) {
      const auto quiet = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - t.last_byte);
      if (quiet >= *idle) {
        out.idle = true;
        break;
      }
      wait_ms = std::min<long>(wait_ms, static_cast<long>((*idle - quiet).count()));
    }
    out.mcode = curl().multi_poll(h.multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }

  if (request.cancel) request.cancel->remove_callback(cancel_id);
  waker->detach();
  if (out.code == CURLE_OK && !out.cancelled && is_redirect(t.response.status)) {
    char* location = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) out.location = location;
  }
  curl().multi_remove_handle(h.multi, easy);
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl().easy_setopt(easy, CURLOPT_MIMEPOST, nullptr);
  curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  out.error_text = errbuf[0] ? std::string(errbuf) : curl().easy_strerror(out.code);
  return out;
}

}  // namespace

HttpResult<Response> Client::send(const Request& request) const {
  if (auto v = validate(request); !v) return std::unexpected(v.error());
  if (request.cancel && request.cancel->is_cancelled())
    return std::unexpected(make_error(ErrorKind::Cancelled, "cancelled"));
  const std::string shown = url_for_display(request.url);
  // curl reads a time-out of 0 as none: a limit that has already passed fails
  // at once, before anything is sent.
  const auto& opts = impl_->options;
  const auto total = request.timeout ? request.timeout : opts.timeout;
  const auto connect = request.connect_timeout ? request.connect_timeout : opts.connect_timeout;
  auto timed_out = [&] {
    return std::unexpected(
        make_error(ErrorKind::Timeout, fmt::format("Request to {} timed out after {} ms", shown, total ? total->count() : 0)));
  };
  if (total && total->count() <= 0) return timed_out();
  if (connect && connect->count() <= 0)
    return std::unexpected(
        make_error(ErrorKind::Connect, fmt::format("Could not connect to {}: connection timed out", shown)));
  if (!curl_ready())
    return std::unexpected(
        make_error(ErrorKind::Transport, "HTTP client could not be initialised: " + loaded_curl().error()));

  Handles h = impl_->acquire();
  if (!h.easy)
    return std::unexpected(make_error(ErrorKind::Transport, "HTTP client could not be initialised"));
  struct Release {
    Impl& impl;
    Handles h;
    ~Release() { impl.release(h); }
  } release{*impl_, h};

  Hop hop{request.method, request.url, &request.body, {}};
  for (const auto& hd : request.headers) hop.headers.push_back(&hd);
  auto origin = origin_of(hop.url);
  bool secure = origin->scheme == "https";
  const auto started = std::chrono::steady_clock::now();
  auto refuse = [&](std::string message) { return std::unexpected(make_error(ErrorKind::Redirect, message)); };

  for (int redirects = 0;; ++redirects) {
    // The whole request, redirects included, keeps to the total time-out.
    auto left = total;
    if (total && redirects > 0) {
      left = *total - std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - started);
      if (left->count() <= 0) return timed_out();
    }
    HopOutcome hop_out = run_hop(h, request, hop, left, connect, opts);
    Transfer& t = hop_out.transfer;
    const CURLcode code = hop_out.code;

    if (hop_out.cancelled) return std::unexpected(make_error(ErrorKind::Cancelled, "cancelled"));
    if (hop_out.mcode != CURLM_OK)
      return std::unexpected(make_error(
          ErrorKind::Transport, fmt::format("Request to {} failed: {}", shown, curl().multi_strerror(hop_out.mcode))));
    if (hop_out.idle) {
      const std::string at = url_for_display(hop.url);
      if (!t.connected)
        return std::unexpected(
            make_error(ErrorKind::Connect, fmt::format("Could not connect to {}: connection timed out", at)));
      return std::unexpected(with_reply(
          make_error(ErrorKind::Timeout, fmt::format("Request to {} timed out: nothing received for {} ms", at,
                                                     request.idle_timeout->count())),
          t.response));
    }
    if (code == CURLE_WRITE_ERROR && t.stopped_by_consumer) return std::move(hop_out.transfer.response);
    if (code == CURLE_OK) {
      if (!hop_out.location) return std::move(hop_out.transfer.response);
      if (redirects == kMaxRedirects)
        return refuse(fmt::format("Request to {} failed: more than {} redirects", shown, kMaxRedirects));
      auto next = origin_of(*hop_out.location);
      if (request.redirects == Redirects::StopAtOtherOrigin && (!next || *next != *origin))
        return std::move(hop_out.transfer.response);
      if (!next)
        return refuse(fmt::format("Request to {} was redirected to an address that is not http or https", shown));
      if (secure && next->scheme != "https")
        return refuse(fmt::format("Request to {} was redirected from https to plain http ({}): not followed", shown,
                                  next->text()));
      if (request.redirects == Redirects::OverHttps && next->scheme != "https" &&
          !(is_loopback_host(origin->host) && is_loopback_host(next->host)))
        return refuse(
            fmt::format("Request to {} was redirected to plain http ({}): not followed", shown, next->text()));
      if (*next != *origin) {
        if (request.redirects == Redirects::SameOrigin)
          return refuse(
              fmt::format("Request to {} was redirected to another origin ({}): not followed", shown, next->text()));
        std::erase_if(hop.headers, [](const Header* hd) { return is_credential(*hd); });
      }
      redirect(hop, t.response.status, std::move(*hop_out.location));
      origin = next;
      secure = secure || origin->scheme == "https";
      continue;
    }

    // Failures name the address of the transfer that failed.
    const std::string at = url_for_display(hop.url);
    std::string detail = redact(redact(std::move(hop_out.error_text), request.url), hop.url);
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        // curl gives this code for both limits. Without a connection it was the
        // connect limit unless the total one is the shorter (then the whole
        // request ran out of time while still connecting).
        if (!t.connected && (!left || (connect && *connect < *left)))
          return std::unexpected(make_error(
              ErrorKind::Connect, fmt::format("Could not connect to {}: connection timed out", at)));
        return std::unexpected(with_reply(timed_out().error(), t.response));
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return std::unexpected(
            make_error(ErrorKind::Connect, fmt::format("Could not connect to {}: {}", at, detail)));
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return std::unexpected(make_error(ErrorKind::Refused, fmt::format("Invalid URL {}: {}", at, detail)));
      case CURLE_WRITE_ERROR:
        if (!t.callback_error.empty()) detail = "body handler failed: " + t.callback_error;
        [[fallthrough]];
      default:
        return std::unexpected(
            with_reply(make_error(ErrorKind::Transport, fmt::format("Request to {} failed: {}", at, detail)), t.response));
    }
  }
}

}  // namespace dikto::http
