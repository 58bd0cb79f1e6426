#pragma once
// Read-only questions to the model-support catalog. A provider id is trimmed
// and matched ignoring ASCII case (the first provider in file order wins); a
// model name is trimmed and matched exactly, and a retired model answers with
// its replacement (one step). None of them fails: an unknown provider or model
// answers none, or the default of the setting.

#include <optional>
#include <span>
#include <string_view>

#include "stt/catalog/catalog.hpp"

namespace dikto::stt::catalog {

// The provider of the catalog with this id, or nullptr.
const SupportProvider* find_provider(std::string_view provider_id);

// The model of this name in the list, or its replacement when it is retired
// to another model of the list; nullptr when there is no such model.
const SupportModel* find_model(std::span<const SupportModel> models, std::string_view model);

// The provider's default language model (first_class or experimental).
std::optional<std::string_view> default_llm_model(std::string_view provider_id);
// The replacement named by the model's retire_to (not followed further).
std::optional<std::string_view> retire_to(std::string_view provider_id, std::string_view model);
// How recordings for this speech model are sent; always answers.
Strategy stt_strategy(std::string_view provider_id, std::string_view model);

std::optional<std::string_view> language_field(std::string_view provider_id, std::string_view model);
std::optional<std::string_view> response_format(std::string_view provider_id, std::string_view model);
float max_window_sec(std::string_view provider_id, std::string_view model);  // 30 when unknown
std::optional<float> max_duration_sec(std::string_view provider_id, std::string_view model);
float overlap_sec(std::string_view provider_id, std::string_view model);  // 0.5 when unknown
float temperature(std::string_view provider_id, std::string_view model);  // 0.2 when unknown
std::optional<std::string_view> reasoning_effort(std::string_view provider_id, std::string_view model);

}  // namespace dikto::stt::catalog
