#pragma once
// What the front end is told of the local engines when it asks: every built-in
// model's status, size, display texts and server memory, and every engine
// runtime's installation and availability.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "stt/lifecycle.hpp"

namespace dikto::stt::lifecycle {

// One model, keys in this order.
struct ModelStatusRecord {
  std::optional<std::string> download_progress;  // always null: progress travels by events
  std::optional<std::string> error;
  bool installed = false;
  std::string label;
  std::string languages;
  std::string quality;
  std::optional<std::uint64_t> rss_bytes;
  std::uint64_t size_mb = 0;
  std::string status;
};

// One engine runtime, keys in this order.
struct SidecarStatus {
  std::string sidecar_id;
  bool installed = false;
  bool available_on_platform = false;
  std::optional<std::string> unavailable_reason;
  std::vector<std::string> dependent_model_ids;
  bool downloading = false;
};

// {"moonshine_small":{...},"parakeet_tdt_06b":...}: the built-in models by
// id, in sorted order. The system is asked for the memory of the running
// servers only, and not at all when none runs.
boost::asio::awaitable<std::string> model_status_json(EnginesPtr engines);

// [sherpa-onnx, whisper-cpp] for the engines' platform.
boost::asio::awaitable<std::vector<SidecarStatus>> runtime_statuses(EnginesPtr engines);
std::string runtime_status_json(const std::vector<SidecarStatus>& statuses);

// Why an engine has no release for the platform.
std::string unavailable_reason(std::string_view engine);

}  // namespace dikto::stt::lifecycle
