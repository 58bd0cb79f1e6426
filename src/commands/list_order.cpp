#include "commands/list_order.hpp"

#include <string>

#include "core/text.hpp"

namespace dikto::commands::system {

int compare_names(std::string_view a, std::string_view b) {
  // std::string compares its bytes as unsigned values.
  return text::to_lower(a).compare(text::to_lower(b));
}

}  // namespace dikto::commands::system
