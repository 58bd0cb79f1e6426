#pragma once
// The completion of the maker's cloud service: the same answer as a
// provider's completion, for users whose language model runs there.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "llm/transport.hpp"

namespace dikto::llm {

// POST {base}/api/ai/complete with the bearer credential and the two
// messages. The base is trimmed and loses its trailing "/"; the credential is
// trimmed; either empty fails with kCloudNotConfigured before anything is
// sent. A 429 whose body holds "quota_exceeded" gives kCloudQuotaReached.
boost::asio::awaitable<Result<PlainTextCompletion>> complete_with_dikto_cloud(Transport transport,
                                                                              std::string base_url,
                                                                              std::string credential,
                                                                              std::string system_prompt,
                                                                              std::string user_text);

inline constexpr std::string_view kCloudNotConfigured = "Dikto Cloud base URL or credential not set";
inline constexpr std::string_view kCloudQuotaReached = "Dikto Cloud monthly AI quota reached. Resets next month.";

}  // namespace dikto::llm
