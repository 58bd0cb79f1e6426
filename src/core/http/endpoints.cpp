/*
 * Keeps one process-wide table of service origins, guarded by a mutex and filled from the constant
 * defaults, with each service's slot set by its row in kDefaults. endpoint reads the table under
 * the lock, while set_endpoint and reset_endpoints write it under the same lock.
 * override_endpoints parses a text list and checks every entry before it calls set_endpoint on any
 * of them. is_loopback_host and check_credential_target use split_url to decide whether a URL may
 * receive credentials.
 */
#include "core/http/endpoints.hpp"

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/http/http.hpp"
#include "core/http/url_parts.hpp"

namespace dikto::http {
namespace {

using detail::iequals;

// One default row; an empty provider_id is never matched, because service_for_provider returns
// early on empty input.
struct Entry {
  Service service;
  std::string_view provider_id;  // empty: not a provider
  std::string_view origin;
};

// The row order fixes each service's slot in Table::origins.
constexpr Entry kDefaults[] = {
    {Service::OpenAi, "openai", "https://api.openai.com"},
    {Service::Groq, "groq", "https://api.groq.com"},
    {Service::Gemini, "gemini", "https://generativelanguage.googleapis.com"},
    {Service::Deepgram, "deepgram", "https://api.deepgram.com"},
    {Service::ElevenLabs, "elevenlabs", "https://api.elevenlabs.io"},
    {Service::AssemblyAi, "assemblyai", "https://api.assemblyai.com"},
    {Service::Xai, "xai", "https://api.x.ai"},
    {Service::OpenRouter, "openrouter", "https://openrouter.ai"},
    {Service::Anthropic, "anthropic", "https://api.anthropic.com"},
    {Service::DuckDuckGo, "", "https://api.duckduckgo.com"},
    {Service::Wikipedia, "", "https://en.wikipedia.org"},
    {Service::DiktoCloud, "dikto_cloud", DEFAULT_DIKTO_CLOUD_URL},
    {Service::DiktoUpdates, "dikto_updates", "https://releases.dikto.io"},
    {Service::GitHub, "", "https://github.com"},
    {Service::HuggingFace, "", "https://huggingface.co"},
};
constexpr std::size_t kCount = std::size(kDefaults);

struct Table {
  std::mutex mu;
  std::array<std::string, kCount> origins;
  Table() { reset(); }
  void reset() {
    for (std::size_t i = 0; i < kCount; ++i) origins[i] = std::string(kDefaults[i].origin);
  }
};

// A function-local static, so the table is built on the first call and its initialization is
// thread-safe.
Table& table() {
  static Table t;
  return t;
}

// Linear search; the index found in kDefaults is also the slot in Table::origins.
std::size_t index_of(Service service) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (kDefaults[i].service == service) return i;
  return 0;  // unreachable: every Service has an entry
}

}  // namespace

std::string endpoint(Service service) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  // Returns a copy taken under the lock, so the caller never holds a string another thread may
  // overwrite.
  return t.origins[index_of(service)];
}

std::optional<Service> service_for_provider(std::string_view provider_id) {
  // Without this check, an empty id would match the first row with an empty provider_id.
  if (provider_id.empty()) return std::nullopt;
  for (const auto& e : kDefaults)
    if (e.provider_id == provider_id) return e.service;
  return std::nullopt;
}

void set_endpoint(Service service, std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  auto& t = table();
  std::lock_guard lock(t.mu);
  t.origins[index_of(service)] = std::move(origin);
}

void reset_endpoints() {
  auto& t = table();
  std::lock_guard lock(t.mu);
  t.reset();
}

Status override_endpoints(std::string_view entries) {
  std::vector<std::pair<Service, std::string>> found;
  while (!entries.empty()) {
    // find_first_of gives npos when no separator is left, and min clamps it to the size. For
    // "groq=a,xai=b", end is 6 and entry is "groq=a".
    const std::size_t end = std::min(entries.find_first_of(" ,"), entries.size());
    const std::string_view entry = entries.substr(0, end);
    // The +1 skips the separator; min keeps remove_prefix in range for the last entry, where end
    // equals the size.
    entries.remove_prefix(std::min(end + 1, entries.size()));
    // Adjacent separators, as in ", ", leave empty entries that are skipped.
    if (entry.empty()) continue;
    const std::size_t eq = entry.find('=');
    // Without '=', the whole entry is looked up as the id, but the npos test below still refuses
    // it.
    const auto service = service_for_provider(entry.substr(0, std::min(eq, entry.size())));
    if (eq == std::string_view::npos || !service) {
      return fail(fmt::format("Endpoint override \"{}\": expected <provider id>=<origin>", entry));
    }
    std::string origin(entry.substr(eq + 1));
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    // scheme://host[:port], nothing else.
    const auto parts = detail::split_url(origin);
    bool origin_only = false;
    if (parts && parts->host.data() == origin.data() + parts->scheme.size() + 3) {
      // Everything after the host must be empty or ":digits". ":8080" passes, while "/x" or a bare
      // ":" is refused.
      const std::string_view port = std::string_view(origin).substr(
          static_cast<std::size_t>(parts->host.data() + parts->host.size() - origin.data()));
      origin_only = port.empty() || (port.size() > 1 && port[0] == ':' &&
                                     port.find_first_not_of("0123456789", 1) == std::string_view::npos);
    }
    // parts is dereferenced only when origin_only is true, and that requires parts, because ||
    // short-circuits.
    if (!origin_only || !(iequals(parts->scheme, "http") || iequals(parts->scheme, "https")) ||
        !is_loopback_host(parts->host)) {
      return fail(
          fmt::format("Endpoint override \"{}\": the origin must be http or https on a loopback address", entry));
    }
    found.emplace_back(*service, std::move(origin));
  }
  // Applied only after every entry passed, so an error leaves the table unchanged; a provider
  // named twice keeps its last origin.
  for (auto& [service, origin] : found) set_endpoint(service, std::move(origin));
  return ok();
}

bool is_loopback_host(std::string_view host) {
  // Brackets are removed, so "[::1]" is compared as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (iequals(host, "localhost")) return true;
  if (host == "::1" || iequals(host, "0:0:0:0:0:0:0:1")) return true;
  // 127.0.0.0/8, written as four decimal octets.
  if (!host.starts_with("127.")) return false;
  // digits counts the current octet's length, which must be one to three; dots counts the octets
  // already closed.
  int dots = 0, digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0 || digits > 3) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0 && digits <= 3;
}

// https is accepted for any host, http only for a loopback host, and a URL split_url cannot parse
// is refused. The message shows the URL through url_for_display.
Status check_credential_target(std::string_view url) {
  auto parts = detail::split_url(url);
  auto refuse = [&] {
    return fail(fmt::format(
        "Refusing to send credentials to {}: the address must use https, or http on a "
        "loopback address",
        url_for_display(url)));
  };
  if (!parts) return refuse();
  if (iequals(parts->scheme, "https")) return ok();
  if (iequals(parts->scheme, "http") && is_loopback_host(parts->host)) return ok();
  return refuse();
}

}  // namespace dikto::http
