/*
 * Turns a process name into the label the overlay shows; the optional-string form only re-wraps
 * its argument as a view.
 */
#include "processing/labels.hpp"

#include "config/privacy.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kYourApp = "your app";

}  // namespace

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
