/*
 * Answers the catalog questions declared in the header by walking the process-wide
 * support_catalog(). find_provider picks the provider, find_model or the exact-match helper picks
 * the model, and each per-setting getter reads one optional field of that model or falls back to a
 * fixed value. Every lookup is a linear scan in catalog order and returns a pointer or a view into
 * catalog storage, so results stay valid only while that catalog lives. stt_strategy alone mixes
 * catalog data with rules based on the provider's name.
 */
#include "stt/catalog/lookups.hpp"

#include <string>

#include "core/text.hpp"

namespace dikto::stt::catalog {
namespace {

// Exact byte comparison with no trimming or case folding, so callers trim first; the first match
// in list order wins.
const SupportModel* find_exact(std::span<const SupportModel> models, std::string_view id) {
  for (const auto& m : models) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// The model that answers for (provider, model): the replacement of a retired one.
const SupportModel* model_for(std::string_view provider_id, std::string_view model) {
  // An unknown provider or model gives nullptr, which each getter below turns into none or its
  // fixed default.
  const SupportProvider* provider = find_provider(provider_id);
  return provider ? find_model(provider->models, model) : nullptr;
}

// The view points into the catalog's own string; it is not a copy.
std::optional<std::string_view> text_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

// Expects an already lower-cased name: "whisper-1" gives true, "gpt-4o-transcribe" gives false,
// and a name holding both words gives false.
bool whisper_not_transcribe(const std::string& lower_model) {
  return lower_model.find("whisper") != std::string::npos && lower_model.find("transcribe") == std::string::npos;
}

}  // namespace

const SupportProvider* find_provider(std::string_view provider_id) {
  const std::string_view id = text::trim(provider_id);
  for (const auto& p : support_catalog().providers) {
    // The length test is a cheap filter before the case-insensitive compare; " OpenAI " is trimmed
    // first and then matches "openai".
    if (p.id.size() == id.size() && text::equals_ascii_ci(p.id, id)) return &p;
  }
  return nullptr;
}

const SupportModel* find_model(std::span<const SupportModel> models, std::string_view model) {
  const SupportModel* found = find_exact(models, text::trim(model));
  // Keep the found model when there is none, when it is not retired, or when it is retired to
  // itself.
  if (found == nullptr || !found->retire_to || *found->retire_to == found->id) return found;
  // Only one step is taken: the replacement's own retire_to is not followed. A replacement missing
  // from the list leaves the retired model in place.
  const SupportModel* replacement = find_exact(models, text::trim(*found->retire_to));
  return replacement ? replacement : found;
}

std::optional<std::string_view> default_llm_model(std::string_view provider_id) {
  const SupportProvider* provider = find_provider(provider_id);
  if (provider == nullptr) return std::nullopt;
  // The first matching model in catalog order wins; a default model that is neither first_class
  // nor experimental is skipped.
  for (const auto& m : provider->models) {
    if (m.capability == Capability::LLM && m.is_default &&
        (m.support == SupportLevel::first_class || m.support == SupportLevel::experimental)) {
      return std::string_view(m.id);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> retire_to(std::string_view provider_id, std::string_view model) {
  const SupportProvider* provider = find_provider(provider_id);
  if (provider == nullptr) return std::nullopt;
  // Uses find_exact rather than find_model, so this reports the named model's own retire_to, not
  // that of its replacement.
  const SupportModel* m = find_exact(provider->models, text::trim(model));
  if (m == nullptr || !m->retire_to || m->retire_to->empty()) return std::nullopt;
  return std::string_view(*m->retire_to);
}

Strategy stt_strategy(std::string_view provider_id, std::string_view model) {
  const std::string provider_lower = text::to_lower(provider_id);
  const std::string model_lower = text::to_lower(model);
  // Precedence: the (possibly replaced) model's own strategy when it is an STT model, then the
  // openai rule, then the provider's fallback; anything still undecided uses the name rules below.
  if (const SupportProvider* provider = find_provider(provider_id)) {
    const SupportModel* m = find_model(provider->models, model);
    if (m != nullptr && m->capability == Capability::STT && m->strategy) return *m->strategy;
    // This branch always returns, so the openai test further down only runs when the catalog has
    // no openai provider. Example: "whisper-1" gives whisper_pack; "gpt-4o-transcribe" gives the
    // provider's fallback, else single_shot.
    if (provider_lower == "openai") {
      if (whisper_not_transcribe(model_lower)) return Strategy::whisper_pack;
      return provider->stt_fallback_strategy.value_or(Strategy::single_shot);
    }
    if (provider->stt_fallback_strategy) return *provider->stt_fallback_strategy;
  }
  // A provider that is neither in the catalog nor named local or openai gets whisper_pack.
  if (provider_lower == "local") return Strategy::single_shot_local;
  if (provider_lower == "openai") {
    return whisper_not_transcribe(model_lower) ? Strategy::whisper_pack : Strategy::single_shot;
  }
  return Strategy::whisper_pack;
}

std::optional<std::string_view> language_field(std::string_view provider_id, std::string_view model) {
  const SupportModel* m = model_for(provider_id, model);
  return m ? text_of(m->language_field) : std::nullopt;
}

std::optional<std::string_view> response_format(std::string_view provider_id, std::string_view model) {
  const SupportModel* m = model_for(provider_id, model);
  return m ? text_of(m->response_format) : std::nullopt;
}

float max_window_sec(std::string_view provider_id, std::string_view model) {
  const SupportModel* m = model_for(provider_id, model);
  return m && m->max_window_sec ? *m->max_window_sec : 30.0F;
}

std::optional<float> max_duration_sec(std::string_view provider_id, std::string_view model) {
  const SupportModel* m = model_for(provider_id, model);
  // No default here: AssemblyAI's sync_cap uses 120 s when this is none.
  return m ? m->max_duration_sec : std::nullopt;
}

float overlap_sec(std::string_view provider_id, std::string_view model) {
  const SupportModel* m = model_for(provider_id, model);
  return m && m->overlap_sec ? *m->overlap_sec : 0.5F;
}

float temperature(std::string_view provider_id, std::string_view model) {
  const SupportModel* m = model_for(provider_id, model);
  return m && m->temperature ? *m->temperature : 0.2F;
}

std::optional<std::string_view> reasoning_effort(std::string_view provider_id, std::string_view model) {
  const SupportModel* m = model_for(provider_id, model);
  return m ? text_of(m->reasoning_effort) : std::nullopt;
}

}  // namespace dikto::stt::catalog
