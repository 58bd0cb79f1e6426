#pragma once
// Texts shown to the user: the label of the application a dictation was
// meant for.

#include <optional>
#include <string>
#include <string_view>

namespace dikto::processing {

// The process name without its ".exe" endings (matched case-sensitively);
// "your app" for no name, this program's own process, or nothing left.
std::string app_label_or_your_app(std::optional<std::string_view> process_name);
std::string app_label_or_your_app_opt(const std::optional<std::string>& process_name);

}  // namespace dikto::processing
