// The local-transcription commands.

#include "commands/all_commands.hpp"
#include "stt/catalog/model_catalog.hpp"

namespace dikto::commands {

void register_model_commands(CommandSet& set) {
  set.sync("get_model_catalog", [] { return JsonText{stt::catalog::get_model_catalog()}; });
}

}  // namespace dikto::commands
