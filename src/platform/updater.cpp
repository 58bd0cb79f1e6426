/*
 * Checks a JSON release manifest for a version newer than the running one, then downloads,
 * verifies and installs its package. check fetches the manifest, compares semantic versions and
 * takes the entry for kUpdatePlatform; download streams the package under a size cap and verifies
 * its minisign signature with the configured base64 public key; download_and_install hands the
 * verified bytes to the Installer. Every failure returns an UpdaterError whose kind names the
 * stage, such as Network, Manifest or Signature.
 */
#include "platform/updater.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "core/http/endpoints.hpp"
#include "core/http/http.hpp"
#include "core/http/url_parts.hpp"
#include "core/json/messages.hpp"
#include "core/minisign.hpp"
#include "core/semver.hpp"

namespace dikto::platform {
namespace {

constexpr std::chrono::seconds kConnectTimeout{30};
// Limits the whole manifest request; the package download uses the configured idle timeout
// instead.
constexpr std::chrono::seconds kManifestTimeout{60};

UpdaterError error_of(std::string_view kind, std::string message) { return {std::string(kind), std::move(message)}; }

std::unexpected<UpdaterError> failed(std::string_view kind, std::string message) {
  return std::unexpected(error_of(kind, std::move(message)));
}

// https, or plain http on a loopback address.
std::optional<UpdaterError> transport_refused(std::string_view url) {
  const auto parts = http::detail::split_url(url);
  if (parts && (http::detail::iequals(parts->scheme, "https") ||
                (http::detail::iequals(parts->scheme, "http") && http::is_loopback_host(parts->host)))) {
    return std::nullopt;
  }
  return error_of("InsecureTransport", fmt::format("update address must use https: {}", http::url_for_display(url)));
}

http::Client client_for(const UpdaterConfig& config) {
  // The user agent carries the running version.
  return http::Client(http::ClientOptions{.connect_timeout = kConnectTimeout,
                                          .user_agent = "dikto-updater/" + config.current_version});
}

// The version of a manifest or of this program, with any leading "v".
std::optional<semver::Version> version_of(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  // Every leading 'v' is removed, so "v1.2.3" and "1.2.3" parse alike.
  return semver::parse(text);
}

std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // A key whose value is not a string counts as absent.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string UpdaterError::diagnostic() const {
  // found_string quotes and escapes as the diagnostic form does: string "...".
  constexpr std::string_view kPrefix = "string ";
  // Dropping the prefix turns kind Network with message timed out into Network("timed out").
  return kind + "(" + json::found_string(message).substr(kPrefix.size()) + ")";
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  // Any control, space or non-ASCII byte rejects the value, so " 12" is refused rather than
  // trimmed.
  for (const char c : value) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  // One leading '+' is allowed; "+" alone becomes empty and is refused.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars must consume every character without overflow: "12abc" or a number above 2^64-1
  // yields none.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

Updater::Updater(UpdaterConfig config, std::shared_ptr<Installer> installer)
    : config_(std::move(config)), installer_(std::move(installer)) {}

UpdaterResult<std::optional<Update>> Updater::check(std::string_view manifest_url) const {
  // Transport and the running version are checked before any request is sent.
  if (auto refused = transport_refused(manifest_url)) return std::unexpected(std::move(*refused));
  const auto current = version_of(config_.current_version);
  if (!current) return failed("Semver", "the running version is not a semantic version: " + config_.current_version);
  http::Request request{.method = http::Method::Get,
                        .url = std::string(manifest_url),
                        .headers = {{"Accept", "application/json"}},
                        .timeout = kManifestTimeout,
                        .redirects = http::Redirects::OverHttps,
                        .body_limit = kMaxManifestBytes};
  auto reply = client_for(config_).send(request);
  if (!reply) return failed("Network", reply.error().message);
  if (!reply->ok()) return failed("Network", "Could not fetch a valid release JSON from the remote: " + reply->status_text());
  // body_cut means the client stopped reading at body_limit, so the body would be incomplete.
  if (reply->body_cut) return failed("Manifest", "the release manifest is larger than 1 MiB");
  // Parsing without exceptions: malformed JSON yields a discarded value.
  const nlohmann::json manifest = nlohmann::json::parse(reply->body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return failed("Manifest", "the release manifest is not a JSON object");
  const auto version_text = optional_text(manifest, "version");
  if (!version_text) return failed("Manifest", "the release manifest has no version");
  const auto version = version_of(*version_text);
  if (!version) return failed("Manifest", "the release version is not a semantic version: " + *version_text);
  // An equal or older release is a success with no update, decided before the platforms table is
  // read, so such a manifest need not list this platform.
  if (semver::compare(*version, *current) <= 0) return std::optional<Update>();
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(kUpdatePlatform)) {
    return failed("TargetNotFound", std::string(kUpdatePlatform));
  }
  const nlohmann::json& entry = (*platforms)[std::string(kUpdatePlatform)];
  // A platform entry that is not an object counts as having neither url nor signature.
  const auto url = entry.is_object() ? optional_text(entry, "url") : std::nullopt;
  const auto signature = entry.is_object() ? optional_text(entry, "signature") : std::nullopt;
  if (!url || !signature) return failed("Manifest", "the platform entry needs a url and a signature");
  // The Update keeps the version text as written, any 'v' included.
  return std::optional<Update>(Update{*version_text, optional_text(manifest, "notes"),
                                      optional_text(manifest, "pub_date"), *url, *signature});
}

UpdaterResult<std::string> Updater::download(const Update& update, const ChunkCallback& on_chunk,
                                             const std::function<void()>& on_finish) const {
  if (auto refused = transport_refused(update.url)) return std::unexpected(std::move(*refused));
  std::string body;
  http::Request request{.method = http::Method::Get,
                        .url = update.url,
                        .headers = {{"Accept", "application/octet-stream"}},
                        .redirects = http::Redirects::OverHttps,
                        .idle_timeout = config_.stall_timeout};
  // Outer empty until the first block; inner empty when Content-Length is missing or unparseable,
  // so the header is read only once.
  std::optional<std::optional<std::uint64_t>> total;
  bool too_large = false;
  request.on_body = [&](const http::Response& head, std::string_view block) {
    if (!total) {
      const auto length = head.header("Content-Length");
      total = length ? parse_content_length(*length) : std::nullopt;
    }
    // Refused as soon as the announced length, or what has arrived, is more
    // than an update may be.
    if ((*total && **total > config_.max_download_bytes) || block.size() > config_.max_download_bytes - body.size()) {
      too_large = true;
      // Returning false ends the transfer; the flag reports the size refusal once send returns,
      // after its own error and status checks.
      return false;
    }
    body.append(block);
    // on_chunk gets the block's size and the announced total, none when unknown.
    if (on_chunk) on_chunk(block.size(), *total);
    return true;
  };
  auto reply = client_for(config_).send(request);
  if (!reply) return failed("Network", reply.error().message);
  if (!reply->ok()) return failed("Network", "Download request failed with status: " + reply->status_text());
  if (too_large) {
    return failed("Network", fmt::format("Download refused: the update is larger than {} bytes",
                                         config_.max_download_bytes));
  }
  // on_finish runs once the body has arrived but before verification, so it can fire for a
  // download that then fails its signature check.
  if (on_finish) on_finish();

  // Without a key no download is accepted, so no unsigned package reaches the installer.
  if (config_.public_key.empty()) return failed("Signature", "no public key is configured to verify updates");
  auto key_file = encoding::base64_decode(config_.public_key);
  // A key that is not base64 takes the same invalid-key path as one minisign cannot parse.
  auto key = key_file ? minisign::parse_public_key(*key_file) : Result<minisign::PublicKey>(fail("not base64"));
  if (!key) return failed("Signature", "the configured public key is invalid: " + key.error());
  auto signature_file = encoding::base64_decode(update.signature);
  if (!signature_file) return failed("Signature", "the update's signature is not base64: " + signature_file.error());
  // The signature covers the whole downloaded body.
  if (Status verified = minisign::verify(*key, *signature_file, body); !verified) {
    return failed("Signature", verified.error());
  }
  return body;
}

UpdaterResult<void> Updater::download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                                  const std::function<void()>& on_finish) const {
  auto bytes = download(update, on_chunk, on_finish);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The installer is checked only after download, so without one the package is still fetched and
  // verified before the failure.
  if (!installer_) return failed("Installer", "no installer on this system");
  if (Status installed = installer_->install(*bytes); !installed) return failed("Installer", installed.error());
  return {};
}

}  // namespace dikto::platform
