// The webhook branch of the executor: the speech and the context the command
// allows go to the user's web address, as query pairs (GET) or a JSON body,
// and the reply's text is delivered like an assistant's answer.
//
// The address, its path and query, and the headers often carry the user's
// secrets: no message names more of the address than its scheme and host.

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <cctype>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/http/async_client.hpp"
#include "core/http/body_text.hpp"
#include "core/text.hpp"
#include "delivery/url_host.hpp"
#include "voice_commands/capture_actions.hpp"
#include "voice_commands/command_run.hpp"
#include "voice_commands/links.hpp"
#include "voice_commands/page_context.hpp"

namespace dikto::voice_commands {
namespace {

using Json = nlohmann::ordered_json;

struct WebhookValues {
  std::string speech;
  std::optional<std::string> selection, clipboard, app_name, browser_url;
  std::string timestamp;
};

WebhookValues collect_values(const CommandRun& run) {
  const config::CommandContextConfig& allow = run.command.context;
  const CommandContext& c = run.context;
  auto when = [](bool allowed, const std::optional<std::string>& value) {
    return allowed ? value : std::nullopt;
  };
  return {run.speech,
          when(allow.include_selection || run.command.selection_requirement != config::SelectionRequirement::none,
               c.selection),
          when(allow.include_clipboard, c.clipboard),
          when(allow.include_app, c.app_name),
          when(allow.include_url, c.browser_url),
          time::format_rfc3339_offset(run.options.clock->now(), 0, time::Fraction::Auto)};
}

std::string json_body(const CommandRun& run, const WebhookValues& v) {
  auto value = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  Json body = Json::object();
  body["app_name"] = value(v.app_name);
  body["browser_url"] = value(v.browser_url);
  body["clipboard"] = value(v.clipboard);
  body["command_id"] = run.command.id;
  body["command_name"] = run.command.name;
  body["selection"] = value(v.selection);
  body["speech"] = v.speech;
  body["timestamp"] = v.timestamp;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

http::Method method_of(std::string_view method) {
  if (method == "GET") return http::Method::Get;
  if (method == "DELETE") return http::Method::Delete;
  if (method == "PATCH") return http::Method::Patch;
  if (method == "PUT") return http::Method::Put;
  return http::Method::Post;
}

// The reply's "text", "result" or "output" (the first present) when it is a
// string; else the whole body; trimmed. `body` is the reply decoded as text.
std::string reply_text(const std::string& body) {
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_discarded() && value.is_object()) {
    for (const char* key : {"text", "result", "output"}) {
      const auto it = value.find(key);
      if (it == value.end()) continue;
      if (it->is_string()) return std::string(text::trim(it->get_ref<const std::string&>()));
      break;
    }
  }
  return std::string(text::trim(body));
}

// What a failed send says about the address: its scheme and host only.
std::string failure_text(const http::Error& error, const delivery::WebUrl& url) {
  const std::string where = url.scheme + "://" + url.host;
  switch (error.kind) {
    case http::ErrorKind::Timeout: return "the request to " + where + " timed out";
    case http::ErrorKind::Connect: return "could not connect to " + where;
    case http::ErrorKind::Cancelled: return "cancelled";
    case http::ErrorKind::Refused: return "the request to " + where + " was refused before sending";
    case http::ErrorKind::Redirect: return "the request to " + where + " was redirected too often";
    case http::ErrorKind::Transport: break;
  }
  return "the transfer with " + where + " failed";
}

}  // namespace

boost::asio::awaitable<VoiceCommandOutcome> run_webhook(const CommandRun& run, const config::WebhookAction& action) {
  const CommandContext& c = run.context;
  if (c.sensitive) co_return outcome::Failed{"Webhooks are disabled for sensitive apps."};
  // Every inserted value is percent-encoded, so that spoken or copied text
  // cannot add a host, a path, query pairs or a fragment to the address.
  const std::string expanded =
      expand_template(text::trim(action.url), {run.speech, c.selection, c.clipboard, c.app_name, c.browser_url},
                      TemplateEncoding::always);
  auto address = resolve_spoken_url(expanded);
  if (!address) co_return outcome::Failed{std::move(address.error())};
  auto url = delivery::parse_web_url(*address);
  if (!url) co_return outcome::Failed{"Invalid webhook URL: " + url.error().message};
  auto client = http::Client::build({.timeout = run.options.webhook_timeout});
  if (!client) co_return outcome::Failed{"Webhook client error: " + client.error()};

  std::string method(text::trim(action.method));
  for (char& ch : method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (method.empty()) method = "POST";
  const WebhookValues values = collect_values(run);

  // The reply is read no further than a fetched page: a longer one fails
  // rather than being typed.
  http::Request request{
      .url = *address, .redirects = http::Redirects::StopAtOtherOrigin, .body_limit = kMaxLookupBody};
  if (method == "GET") {
    delivery::WebUrl target = *url;
    if (!values.speech.empty()) target.append_query_pair("speech", values.speech);
    const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 4> context = {{
        {"selection", &values.selection},
        {"clipboard", &values.clipboard},
        {"app_name", &values.app_name},
        {"browser_url", &values.browser_url},
    }};
    for (const auto& [key, value] : context) {
      if (*value) target.append_query_pair(key, **value);
    }
    target.append_query_pair("timestamp", values.timestamp);
    request.url = target.href();
  } else {
    request.method = method_of(method);
    request.body = http::JsonBody{json_body(run, values)};
  }
  for (const auto& [name, value] : action.headers) {
    const std::string_view n = text::trim(name);
    const std::string_view v = text::trim(value);
    if (n.empty() || v.empty()) continue;
    // A header that cannot be sent as written (a line break in its value...)
    // ends the call before anything is sent.
    if (!http::check_header(n, v)) co_return outcome::Failed{"Webhook request failed: a header cannot be sent as written"};
    request.headers.push_back(http::credential(std::string(n), std::string(v)));
  }

  auto reply = co_await http::send_async(run.app->runtime(), std::move(*client), std::move(request));
  if (!reply) co_return outcome::Failed{"Webhook request failed: " + failure_text(reply.error(), *url)};
  if (!reply->ok()) co_return outcome::Failed{"Webhook failed with status " + reply->status_text() + "."};
  if (reply->body_cut) co_return outcome::Failed{"Webhook request failed: the reply is larger than 2 MiB"};
  std::string text = reply_text(http::body_text(*reply));
  if (text.empty()) {
    std::string status = run.status(": sent");
    show_status(run.app, status);
    co_return outcome::Done{std::move(status), std::nullopt};
  }
  co_return deliver_result(run, std::move(text), values.speech, std::nullopt, c.selection.has_value(), ": sent");
}

}  // namespace dikto::voice_commands
