/*
 * Turns one set of speech settings into a ready provider. Local mode goes to the registered
 * LocalEngine. Any other mode needs an id that is both in the fixed provider table and among the
 * registered constructors, plus a non-blank key; the time-out is then clamped to a fixed range and
 * the constructor builds the client. Registration fills cloud_ and local_, so it has to happen
 * before create_provider is called.
 */
#include "stt/factory.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::stt {
namespace {

// Log target for the local-model warning below.
constexpr std::string_view kFactoryTarget = "dikto_voice::stt::provider";
// Lower bound for the cloud time-out, whatever the settings say.
constexpr std::chrono::seconds kShortestTimeout{45};
// Far beyond any real setting; keeps the time-out representable in milliseconds.
constexpr std::uint64_t kLongestTimeout = std::numeric_limits<std::int32_t>::max();

struct CloudProvider {
  std::string_view id;
  std::string_view missing_key;
};

// An id that is registered but absent from this table is still refused as unknown. Each entry
// carries the failure text for a missing key.
constexpr CloudProvider kCloudProviders[] = {
    {"xai", "xAI API key not set"},
    {"groq", "Groq API key not set"},
    {"openai", "OpenAI API key not set"},
    {"gemini", "Gemini API key not set"},
    {"deepgram", "Deepgram API key not set"},
    {"assemblyai", "AssemblyAI API key not set"},
    {"elevenlabs", "ElevenLabs API key not set"},
    {"dikto_cloud", "Dikto Cloud credential not set"},
};

// Linear search; returns null when the id is not in the table.
const CloudProvider* cloud_provider(std::string_view id) {
  for (const auto& p : kCloudProviders) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Returns null for an empty or all-white-space value, else the trimmed copy.
std::optional<std::string> non_empty_trimmed(std::string_view value) {
  const std::string_view t = text::trim(value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Fails without an application handle, or for a model id outside kLocalModelIds; an unset model
// means "sensevoice". A path error from the engine is passed through unchanged. With no local
// engine registered, the result is the not-installed failure.
Result<std::unique_ptr<SttProvider>> create_local(const config::STTConfig& settings,
                                                  const std::optional<LocalEngine>& engine, state::AppState* app,
                                                  std::optional<CancellationToken> cancel) {
  if (app == nullptr) return fail("App handle required for Local STT");
  const std::string model_id = settings.local_model.value_or("sensevoice");
  if (std::find(std::begin(kLocalModelIds), std::end(kLocalModelIds), model_id) == std::end(kLocalModelIds)) {
    return fail("Local model manifest not found");
  }
  std::optional<std::filesystem::path> path;
  if (engine) {
    auto p = engine->model_path(model_id);
    if (!p) return std::unexpected(std::move(p.error()));
    path = std::move(*p);
    if (engine->is_model_installed(model_id)) {
      return engine->make_provider(*app, std::move(*path), model_id, std::move(cancel));
    }
  }
  if (log::enabled(log::Level::Warn)) {
    std::error_code ec;
    // exists with an error_code reports a filesystem error as not present instead of throwing. The
    // path is known only when an engine was registered.
    const bool present = path && std::filesystem::exists(*path, ec);
    log::warn(kFactoryTarget, "Local model check failed: model_id={}, installed={}", model_id, present);
  }
  return fail("Selected local model is not installed. Download it in Settings.");
}

}  // namespace

void ProviderFactory::register_cloud_client(std::string provider_id, CloudClientConstructor constructor) {
  // Registering the same id again replaces the earlier constructor.
  cloud_.insert_or_assign(std::move(provider_id), std::move(constructor));
}

// A second registration replaces the first engine.
void ProviderFactory::register_local_engine(LocalEngine engine) { local_ = std::move(engine); }

Result<std::unique_ptr<SttProvider>> ProviderFactory::create_provider(const config::STTConfig& settings,
                                                                      const ProviderKeys* keys, state::AppState* app,
                                                                      bool word_timestamps,
                                                                      std::optional<CancellationToken> cancel) const {
  if (settings.mode == config::STTMode::Local) return create_local(settings, local_, app, std::move(cancel));

  const std::string& id = settings.provider;
  const CloudProvider* known = cloud_provider(id);
  const auto constructor = cloud_.find(id);
  // Both the fixed table and a registered constructor are required for a cloud id.
  if (known == nullptr || constructor == cloud_.end()) return fail("Unknown provider: " + id);

  auto key = lookup_provider_key(settings, keys);
  if (!key) return fail(std::string(known->missing_key));

  CloudClientArgs args;
  args.key = std::move(*key);
  // Clamped to at least 45 and at most kLongestTimeout seconds: a setting of 10 gives 45 s, while
  // 600 stays 600.
  const auto max_seconds = std::min<std::uint64_t>(settings.transcription_timeout.timeout_max_seconds, kLongestTimeout);
  args.timeout = std::max(std::chrono::seconds(max_seconds), kShortestTimeout);
  args.model = settings.cloud_transcription_model;
  // This provider's base URL comes from the keys map, and a missing or blank one fails even when a
  // key was found. The stored model is not passed on to it.
  if (id == "dikto_cloud") {
    std::optional<std::string> base;
    if (keys != nullptr) {
      if (auto it = keys->find("dikto_cloud_base_url"); it != keys->end()) base = non_empty_trimmed(it->second);
    }
    if (!base) return fail("Dikto Cloud base URL not set");
    args.base_url = std::move(*base);
    args.model.reset();
  } else if (id == "groq") {
    // Only this provider id receives the word-timestamp flag; for all others it stays false.
    args.word_timestamps = word_timestamps;
  }
  return constructor->second(args);
}

// Each source is tried in turn, and a blank entry falls through to the next. The pipeline map is
// searched with the trimmed provider id, the settings map with the id as stored.
std::optional<std::string> lookup_provider_key(const config::STTConfig& settings, const ProviderKeys* keys) {
  if (keys != nullptr && !keys->empty()) {
    if (auto it = keys->find(std::string(text::trim(settings.provider))); it != keys->end()) {
      if (auto key = non_empty_trimmed(it->second)) return key;
    }
  }
  if (auto it = settings.api_keys.find(settings.provider); it != settings.api_keys.end()) {
    if (auto key = non_empty_trimmed(it->second)) return key;
  }
  // The single former key belongs to the outside providers; it is never sent
  // to the maker's service.
  if (settings.api_key && settings.provider != "dikto_cloud") return non_empty_trimmed(*settings.api_key);
  return std::nullopt;
}

std::string provider_display_name(std::string_view provider_id) {
  // Matching ignores case, but an unknown id comes back in its own case.
  const std::string lower = text::to_lower(provider_id);
  if (lower == "xai") return "xAI";
  if (lower == "groq") return "Groq";
  if (lower == "local") return "Local";
  if (lower == "openai") return "OpenAI";
  if (lower == "dikto_cloud") return "Dikto Cloud";
  return std::string(provider_id);
}

}  // namespace dikto::stt
