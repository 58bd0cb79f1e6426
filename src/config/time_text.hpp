#pragma once
// The current UTC time as RFC 3339 text, the stamp of settings changes.

#include <string>

namespace dikto::config {

// For example "2026-12-14T09:22:00.123456Z".
std::string utc_now_rfc3339();

}  // namespace dikto::config
