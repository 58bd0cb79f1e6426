#include "diagnostics/config_diagnostic.hpp"

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"

namespace dikto::diagnostics {
namespace {

const json::RecordDef<ConfigDiagnostic>& config_diagnostic_def() {
  using R = ConfigDiagnostic;
  using json::field;
  using Bool = json::BoolCodec;
  using Str = json::StringCodec;
  using OptStr = json::OptionalCodec<json::StringCodec>;
  using Strings = json::ListCodec<json::StringCodec>;
  static const json::RecordDef<R> def{"ConfigDiagnostic", {
      field<&R::config_path, Str>("config_path"),
      field<&R::config_exists, Bool>("config_exists"),
      field<&R::hotkey, OptStr>("hotkey"),
      field<&R::toggle_hotkey, OptStr>("toggle_hotkey"),
      field<&R::dictation_enabled, Bool>("dictation_enabled"),
      field<&R::recording_mode, Str>("recording_mode"),
      field<&R::parsing_errors, Strings>("parsing_errors"),
      field<&R::warnings, Strings>("warnings"),
      field<&R::recommendations, Strings>("recommendations"),
  }};
  return def;
}

}  // namespace

std::string serialize_config_diagnostic(const ConfigDiagnostic& diagnostic) {
  return json::write_text<json::RecordCodec<ConfigDiagnostic, &config_diagnostic_def>>(diagnostic,
                                                                                      json::Layout::Compact);
}

}  // namespace dikto::diagnostics
