// The local-transcription commands.

#include "commands/all_commands.hpp"
#include "state/app_state.hpp"
#include "stt/catalog/model_catalog.hpp"
#include "stt/models.hpp"
#include "stt/sidecars.hpp"

namespace dikto::commands {

void register_model_commands(CommandSet& set) {
  set.sync("get_model_catalog", [] { return JsonText{stt::catalog::get_model_catalog()}; });
  // Without system facts the memory is unknown, and no model is refused for it.
  set.sync("check_model_requirements", args(arg::state(), arg::text("modelId")),
           [](state::AppState& s, const std::string& model_id) {
             const auto& system = s.local_engines->env.system;
             const stt::models::ModelRequirementsCheck check =
                 system ? stt::models::check_model_requirements(model_id, system->total_memory_bytes())
                        : stt::models::ModelRequirementsCheck{};
             return JsonText{stt::models::model_requirements_json(check)};
           });
  set.sync("is_sidecar_installed_for_model", args(arg::state(), arg::text("modelId")),
           [](state::AppState& s, const std::string& model_id) {
             return stt::sidecars::is_sidecar_installed_for_model(s.local_data_dir, model_id);
           });
  set.sync("is_sidecar_available_for_model", args(arg::text("modelId")),
           [](const std::string& model_id) { return stt::sidecars::is_sidecar_available_for_model(model_id); });
}

}  // namespace dikto::commands
