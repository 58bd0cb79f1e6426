#include "processing/labels.hpp"

#include <array>
#include <utility>

#include "config/privacy.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kYourApp = "your app";

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kLanguageNames = {{
    {"en", "English"},   {"es", "Spanish"},   {"fr", "French"},     {"de", "German"},     {"zh", "Chinese"},
    {"yue", "Cantonese"}, {"ja", "Japanese"},  {"ko", "Korean"},     {"pt", "Portuguese"}, {"it", "Italian"},
    {"ru", "Russian"},   {"ar", "Arabic"},    {"hi", "Hindi"},      {"nl", "Dutch"},      {"pl", "Polish"},
    {"tr", "Turkish"},   {"sv", "Swedish"},   {"id", "Indonesian"}, {"th", "Thai"},       {"auto", "Auto-detect"},
}};

}  // namespace

std::string language_display_name(std::string_view code) {
  for (const auto& [known, name] : kLanguageNames) {
    if (known == code) return std::string(name);
  }
  return std::string(code);
}

std::string app_label_or_your_app(std::optional<std::string_view> process_name) {
  if (!process_name || config::privacy::is_own_process(*process_name)) return std::string(kYourApp);
  std::string_view label = *process_name;
  while (label.ends_with(".exe")) label.remove_suffix(4);
  return label.empty() ? std::string(kYourApp) : std::string(label);
}

std::string app_label_or_your_app_opt(const std::optional<std::string>& process_name) {
  return app_label_or_your_app(process_name ? std::optional<std::string_view>(*process_name) : std::nullopt);
}

}  // namespace dikto::processing
