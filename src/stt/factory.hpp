#pragma once
// The provider factory: the speech settings of one transcription attempt give
// one ready speech engine, the local engine in local mode, else the cloud
// client of the settings' provider with its key, model and time-out. Each
// cloud client registers its constructor; the local engines register theirs.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings_records.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "stt/provider.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::stt {

// The pipeline's keys by provider id; besides API keys it may hold
// "dikto_cloud" (the stored cloud credential) and "dikto_cloud_base_url".
using ProviderKeys = config::StringMap;

struct CloudClientArgs {
  std::string key;  // trimmed
  std::chrono::seconds timeout{45};
  std::optional<std::string> model;  // as stored; each client has its default
  bool word_timestamps = false;      // used by Groq
  std::string base_url;              // dikto_cloud only, trimmed
};
using CloudClientConstructor = std::function<Result<std::unique_ptr<SttProvider>>(const CloudClientArgs&)>;

// What the local branch needs of the local engines. `cancel`, the attempt's
// token, ends the provider's call.
struct LocalEngine {
  std::function<Result<std::filesystem::path>(std::string_view model_id)> model_path;
  std::function<bool(std::string_view model_id)> is_model_installed;
  std::function<std::unique_ptr<SttProvider>(state::AppState& app, std::filesystem::path model_path,
                                             std::string model_id, std::optional<CancellationToken> cancel)>
      make_provider;
};

// The ids of the local models, in table order.
inline constexpr std::string_view kLocalModelIds[] = {"sensevoice", "whisper_base", "parakeet_tdt_06b",
                                                      "moonshine_small"};

class ProviderFactory {
 public:
  // `provider_id` is one of xai, groq, openai, gemini, deepgram, assemblyai,
  // elevenlabs and dikto_cloud.
  void register_cloud_client(std::string provider_id, CloudClientConstructor constructor);
  void register_local_engine(LocalEngine engine);

  // `keys` and `app` may be absent; the application is needed in local mode
  // only, and so is `cancel` (the local engine's call ends with it).
  Result<std::unique_ptr<SttProvider>> create_provider(const config::STTConfig& settings, const ProviderKeys* keys,
                                                       state::AppState* app, bool word_timestamps,
                                                       std::optional<CancellationToken> cancel = std::nullopt) const;

 private:
  std::map<std::string, CloudClientConstructor, std::less<>> cloud_;
  std::optional<LocalEngine> local_;
};

// The key of the settings' provider: the pipeline's keys, then the settings'
// per-provider keys, then the settings' single former key (never for
// dikto_cloud); always trimmed, never empty.
std::optional<std::string> lookup_provider_key(const config::STTConfig& settings, const ProviderKeys* keys);

// "xAI", "Groq", "Local", "OpenAI", "Dikto Cloud"; any other id unchanged.
std::string provider_display_name(std::string_view provider_id);

}  // namespace dikto::stt
