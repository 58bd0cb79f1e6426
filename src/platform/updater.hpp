#pragma once
// Signed updates of the application itself, as the framework's updater plugin
// offers them: a static manifest (`latest.json`) names the newest release and,
// per platform, the address of its file and that file's minisign signature;
// the file is downloaded with a callback per chunk, its signature checked
// with the public key the build carries, and the installer puts it in place.
//
//   Updater updater({.public_key = ..., .current_version = "1.0.0"}, installer);
//   auto found = updater.check("https://releases.dikto.io/app-releases/stable/latest.json");
//   if (found && *found) updater.download_and_install(**found, on_chunk);
//
// The manifest:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}
//
// Manifest and file are fetched over https only, redirects included (plain
// http only on a loopback address, for tests). Without a public key every
// download is refused. The manifest states no size: a file larger than
// UpdaterConfig::max_download_bytes is refused, and a download during which
// nothing arrives for UpdaterConfig::stall_timeout ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dikto::platform {

// The platform entry of this build in the manifest.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// A download ends when nothing of it arrives for this long.
inline constexpr std::chrono::seconds kUpdateStallTimeout{30};
// The largest update file accepted, held in memory until its signature is
// checked: well above the size of a release of this program.
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{256} << 20;
// The largest manifest read.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

// A failure of the updater: the name of its kind ("Network", "Manifest",
// "Signature", "Installer", "InsecureTransport") and its message.
struct UpdaterError {
  std::string kind;
  std::string message;
  // The kind, then the message as a double-quoted string with the usual
  // escapes in parentheses: Network("Download request failed with status: 404 Not Found").
  std::string diagnostic() const;
  bool operator==(const UpdaterError&) const = default;
};

template <class T>
using UpdaterResult = std::expected<T, UpdaterError>;

// A release newer than the running version, as the manifest describes it.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Given the length of a received chunk and the total the response announced
// (its Content-Length), when it announced a valid one.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// The Content-Length rule of the download: visible ASCII, an optional "+",
// then decimal digits that fit in 64 bits; anything else counts as absent.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Where the installer puts a verified update: the running program replaced.
class Installer {
 public:
  virtual ~Installer() = default;
  virtual Status install(std::string_view bytes) = 0;
};

// Tells an installation that a store keeps up to date.
class StoreIdentity {
 public:
  virtual ~StoreIdentity() = default;
  // The store package the process runs as; none outside a store.
  virtual std::optional<std::string> package_family_name() const = 0;
};

struct UpdaterConfig {
  // The minisign public key file in base64 (152 characters), as the build
  // setting carries it; empty: no download is ever accepted.
  std::string public_key;
  // The running application's version; a release is an update only when its
  // version ranks above this one.
  std::string current_version;
  // The download's bounds (shorter ones in tests).
  std::chrono::milliseconds stall_timeout = kUpdateStallTimeout;
  std::uint64_t max_download_bytes = kMaxUpdateBytes;
};

class Updater {
 public:
  Updater(UpdaterConfig config, std::shared_ptr<Installer> installer);

  const std::string& current_version() const { return config_.current_version; }
  const std::string& public_key() const { return config_.public_key; }

  // Reads the manifest: nothing when its version does not rank above the
  // running one, else the release for this platform.
  UpdaterResult<std::optional<Update>> check(std::string_view manifest_url) const;

  // Downloads the release's file (on_chunk for each chunk as it arrives,
  // on_finish after the last) and checks its signature; the verified bytes.
  UpdaterResult<std::string> download(const Update& update, const ChunkCallback& on_chunk,
                                      const std::function<void()>& on_finish = {}) const;

  // download(), then the installer.
  UpdaterResult<void> download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                           const std::function<void()>& on_finish = {}) const;

 private:
  UpdaterConfig config_;
  std::shared_ptr<Installer> installer_;
};

}  // namespace dikto::platform
