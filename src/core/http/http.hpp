#pragma once
// The HTTP client. One blocking request at a time per call; a Client is a cheap
// handle that can be copied freely: copies share their settings and a pool of
// reusable connections, and may be used from many threads at once.
//
// Failures are classified (time-out, connection failure, cancellation, refused
// request, redirect not followed, other transport failure) and their texts
// never carry the URL's query string or user information, where keys travel
// for some providers.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"

namespace dikto::http {

using Millis = std::chrono::milliseconds;

enum class Method : std::uint8_t { Get, Post, Put, Patch, Delete };
std::string_view method_name(Method method);  // "GET", "POST"...

struct Header {
  std::string name;
  std::string value;
  // A credential (a key, a token) of the request's own origin: it is never
  // sent to another. Authorization always counts as one.
  bool credential = false;
};
// A header marked as a credential.
inline Header credential(std::string name, std::string value) {
  return Header{std::move(name), std::move(value), true};
}

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;     // sent as filename="..."
  std::optional<std::string> content_type;  // the part's own Content-Type
};

struct RawBody {
  std::string data;
  std::string content_type;  // sent as Content-Type unless empty
};
struct JsonBody {
  std::string text;  // sent as is, with Content-Type "application/json"
};
struct MultipartBody {
  std::vector<FormPart> parts;
};
using Body = std::variant<std::monostate, RawBody, JsonBody, MultipartBody>;

struct Response {
  int status = 0;
  std::vector<Header> headers;  // in the order received, names as sent
  std::string body;             // empty when the body went to Request::on_body
  // Request::body_limit was reached and more of the body followed: `body`
  // holds only its first body_limit bytes.
  bool body_cut = false;

  bool ok() const { return status >= 200 && status <= 299; }
  // First header of this name, compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // "404 Not Found"
  std::string status_text() const;
};

// Receives the body of a 2xx reply block by block as it arrives; `head` holds
// the status and headers. Returning false stops the transfer; the request then
// succeeds with what was read. The body of any other reply is collected in
// Response::body as usual.
using BodyCallback = std::function<bool(const Response& head, std::string_view block)>;

// Where a request follows redirects (301, 302, 303, 307 and 308, at most 10,
// never from https down to http). 301 and 302 turn a POST into a GET and 303
// any method, without the body; 307 and 308 keep both.
enum class Redirects : std::uint8_t {
  // To any origin; the credential headers are left behind once the origin
  // (scheme, host or port) changes.
  Follow,
  // Only within the request's own origin; a redirect to another one fails
  // with ErrorKind::Redirect. For requests that carry a credential or the
  // user's own audio or text.
  SameOrigin,
  // Only within the request's own origin; a redirect to another one (or to an
  // address that is not http or https) is not followed and its 3xx reply is
  // the request's answer. For requests whose headers belong to the origin
  // the user named (webhooks).
  StopAtOtherOrigin,
  // To any origin, but over https only: a redirect to plain http fails with
  // ErrorKind::Redirect, unless it leads from a loopback address to a
  // loopback address (tests' fake servers). The credential headers are left
  // behind once the origin changes. For downloads.
  OverHttps,
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  Body body;
  // Override the client's time-outs for this request.
  std::optional<Millis> timeout;          // whole request, body included
  std::optional<Millis> connect_timeout;  // up to an established connection
  // Cancelling the token ends the transfer promptly with ErrorKind::Cancelled.
  std::optional<CancellationToken> cancel;
  BodyCallback on_body;
  Redirects redirects = Redirects::Follow;
  // Reads at most this many bytes of a reply's body (one without on_body):
  // the transfer then stops and the request succeeds with what was read,
  // marked Response::body_cut.
  std::optional<std::size_t> body_limit;
  // Fails the request with ErrorKind::Timeout when no byte of the reply
  // arrives for this long (counted from the start of each transfer, then
  // from the last byte received): a stalled reply ends, a slow one goes on.
  std::optional<Millis> idle_timeout;
  // With on_body: the body is read up to this many bytes at a time, and
  // handed to on_body in blocks of up to about this size (what arrived
  // together), not of 16 KiB each. Large downloads go faster with fewer,
  // larger blocks.
  std::optional<std::size_t> receive_buffer;
};

enum class ErrorKind : std::uint8_t {
  Timeout,    // the total time-out passed after the connection was made
  Connect,    // no connection: refused, unreachable, name not resolved, connect time-out
  Cancelled,  // the request's cancellation token was cancelled
  Refused,    // the request was refused before anything was sent (bad URL, header...)
  Transport,  // any other failure of the transfer (TLS, reset, malformed reply...)
  Redirect,   // a redirect not followed: to another origin (Redirects::SameOrigin),
              // from https to http, to plain http (Redirects::OverHttps), or
              // after the tenth
};

struct Error {
  ErrorKind kind;
  std::string message;  // "cancelled" for ErrorKind::Cancelled
  // The status of the reply whose head had arrived when the transfer failed
  // (a body cut short); 0 when none had.
  int status = 0;
  // That reply, when its final head had arrived (status 200 or above), with
  // the part of its body read before the failure (a body that went to
  // Request::on_body is not kept).
  std::optional<Response> partial;

  bool is_timeout() const { return kind == ErrorKind::Timeout; }
  bool is_connect() const { return kind == ErrorKind::Connect; }
};

template <class T>
using HttpResult = std::expected<T, Error>;

struct ClientOptions {
  std::optional<Millis> timeout;          // total time-out of every request
  std::optional<Millis> connect_timeout;  // connect time-out of every request
  std::optional<std::string> user_agent;  // no User-Agent header when absent
};

class Client {
 public:
  // A client with the library's defaults: no time-outs, no User-Agent.
  Client();
  explicit Client(ClientOptions options);

  // Checks the options (time-outs positive, a User-Agent that is a valid
  // header value) before building the client.
  static Result<Client> build(ClientOptions options);

  // Sends one request and blocks until its reply is complete, it fails or it
  // is cancelled. Nothing is sent when the request is refused.
  HttpResult<Response> send(const Request& request) const;

  const ClientOptions& options() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// "404 Not Found"; a code without a registered reason phrase gives
// "499 <unknown status code>".
std::string status_text(int status);
// The registered reason phrase, or nothing.
std::optional<std::string_view> reason_phrase(int status);

// The URL as it may be shown in messages and logs: scheme, host, port and
// path, without user information, query or fragment; control bytes are
// written as "%XX".
std::string url_for_display(std::string_view url);

// A header value must not hold CR, LF or NUL; a name must be an HTTP token.
Status check_header(std::string_view name, std::string_view value);

}  // namespace dikto::http
