/*
 * Decodes the embedded model-support JSON into SupportFile records through record definitions
 * built once each, then checks the schema version, a reserved provider id and short retirement
 * cycles. Enum names map to enumerators by position, so each name list must follow its enum's
 * declaration order. parse_catalog returns failures as errors, load_catalog turns any of them into
 * a logged abort, and support_catalog keeps the first successful load for the rest of the process.
 */
#include "stt/catalog/catalog.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/json/codecs.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"
#include "stt/catalog/codecs.hpp"

namespace dikto::stt::catalog {
namespace {

using namespace std::string_view_literals;

// The log target under which catalog_defect reports a failed check.
constexpr std::string_view kTarget = "dikto_voice::stt::catalog";

// Pairs each name with its position as the enum's underlying value, so name i stands for
// enumerator i; in kStrategy, "single_shot" at index 1 gets variant 1, as Strategy::single_shot
// does.
template <std::size_t N>
struct Names {
  std::array<std::string_view, N> names;
  std::array<std::uint8_t, N> variants{};
  constexpr explicit Names(std::array<std::string_view, N> n) : names(n) {
    for (std::size_t i = 0; i < N; ++i) variants[i] = static_cast<std::uint8_t>(i);
  }
};

// Each list follows its enum's declaration order; reordering either side alone changes which
// enumerator a name stands for.
constexpr Names<2> kCapability({"STT"sv, "LLM"sv});
constexpr Names<3> kAuthStyle({"BEARER"sv, "X_API_KEY"sv, "QUERY_PARAM"sv});
constexpr Names<4> kSupportLevel({"first_class"sv, "experimental"sv, "retired"sv, "escape_hatch"sv});
constexpr Names<6> kStrategy({"whisper_pack"sv, "single_shot"sv, "single_shot_local"sv, "openai_chat"sv,
                              "anthropic_messages"sv, "gemini_generate"sv});

// Short aliases for the codecs used in the field lists below.
template <class T>
using Opt = json::OptionalCodec<T>;
using json::field;
using json::StringCodec;
using OptString = Opt<StringCodec>;
using OptF32 = Opt<json::F32Codec>;
using OptBool = Opt<json::BoolCodec>;

// Built once on the first call and returned by reference for the record codec. The or_value
// defaults repeat the SupportModel member initialisers (first_class, false, true).
const json::RecordDef<SupportModel>& support_model_def() {
  static const json::RecordDef<SupportModel> def{
      "SupportModel",
      {
          field<&SupportModel::id, StringCodec>("id"),
          field<&SupportModel::name, StringCodec>("name").or_empty(),
          field<&SupportModel::capability, CapabilityCodec>("capability"),
          field<&SupportModel::support, SupportLevelCodec>("support").or_value<SupportLevel::first_class>(),
          field<&SupportModel::strategy, Opt<StrategyCodec>>("strategy").none_when_absent(),
          field<&SupportModel::is_default, json::BoolCodec>("is_default").or_value<false>(),
          field<&SupportModel::tested, json::BoolCodec>("tested").or_value<true>(),
          field<&SupportModel::speed_rating, json::IntCodec<std::uint8_t>>("speed_rating").or_empty(),
          field<&SupportModel::quality_rating, json::IntCodec<std::uint8_t>>("quality_rating").or_empty(),
          field<&SupportModel::cost_hint, StringCodec>("cost_hint").or_empty(),
          field<&SupportModel::description, StringCodec>("description").or_empty(),
          field<&SupportModel::size_mb, json::IntCodec<std::uint64_t>>("size_mb").or_empty(),
          field<&SupportModel::retire_to, OptString>("retire_to").none_when_absent(),
          field<&SupportModel::temperature, OptF32>("temperature").none_when_absent(),
          field<&SupportModel::reasoning_effort, OptString>("reasoning_effort").none_when_absent(),
          field<&SupportModel::language_field, OptString>("language_field").none_when_absent(),
          field<&SupportModel::response_format, OptString>("response_format").none_when_absent(),
          field<&SupportModel::max_window_sec, OptF32>("max_window_sec").none_when_absent(),
          field<&SupportModel::pack_adjacent, OptBool>("pack_adjacent").none_when_absent(),
          field<&SupportModel::overlap_sec, OptF32>("overlap_sec").none_when_absent(),
          field<&SupportModel::keywords_from_dictionary, OptBool>("keywords_from_dictionary").none_when_absent(),
          field<&SupportModel::use_prompt_chain, OptBool>("use_prompt_chain").none_when_absent(),
          field<&SupportModel::prompt_max_tokens, Opt<json::IntCodec<std::uint32_t>>>("prompt_max_tokens")
              .none_when_absent(),
          field<&SupportModel::max_file_bytes, Opt<json::IntCodec<std::uint64_t>>>("max_file_bytes")
              .none_when_absent(),
          field<&SupportModel::max_duration_sec, OptF32>("max_duration_sec").none_when_absent(),
      }};
  return def;
}
using SupportModelCodec = json::RecordCodec<SupportModel, &support_model_def>;

// Each entry of "models" is decoded through support_model_def, so the model field rules apply to
// every model inside each provider.
const json::RecordDef<SupportProvider>& support_provider_def() {
  static const json::RecordDef<SupportProvider> def{
      "SupportProvider",
      {
          field<&SupportProvider::id, StringCodec>("id"),
          field<&SupportProvider::name, StringCodec>("name"),
          field<&SupportProvider::icon, StringCodec>("icon"),
          field<&SupportProvider::capabilities, json::ListCodec<CapabilityCodec>>("capabilities"),
          field<&SupportProvider::auth_style, Opt<AuthStyleCodec>>("auth_style").none_when_absent(),
          field<&SupportProvider::get_api_key_url, StringCodec>("get_api_key_url").or_empty(),
          field<&SupportProvider::chat_base, OptString>("chat_base").none_when_absent(),
          field<&SupportProvider::stt_fallback_strategy, Opt<StrategyCodec>>("stt_fallback_strategy")
              .none_when_absent(),
          field<&SupportProvider::llm_fallback_strategy, Opt<StrategyCodec>>("llm_fallback_strategy")
              .none_when_absent(),
          field<&SupportProvider::omit_temperature_id_substrings, json::ListCodec<StringCodec>>(
              "omit_temperature_id_substrings")
              .or_empty(),
          field<&SupportProvider::models, json::ListCodec<SupportModelCodec>>("models").or_empty(),
      }};
  return def;
}
using SupportProviderCodec = json::RecordCodec<SupportProvider, &support_provider_def>;

// The top-level record; schema_version is decoded as any number here and compared with 1 only in
// parse_catalog.
const json::RecordDef<SupportFile>& support_file_def() {
  static const json::RecordDef<SupportFile> def{
      "SupportFile",
      {
          field<&SupportFile::schema_version, json::IntCodec<std::uint32_t>>("schema_version"),
          field<&SupportFile::updated, OptString>("updated").none_when_absent(),
          field<&SupportFile::providers, json::ListCodec<SupportProviderCodec>>("providers"),
      }};
  return def;
}
using SupportFileCodec = json::RecordCodec<SupportFile, &support_file_def>;

// A model retired to itself, or two models of one provider retired to each
// other. Longer chains and other providers' models are not looked at.
Status check_retirements(const SupportFile& file) {
  for (const auto& provider : file.providers) {
    for (const auto& model : provider.models) {
      if (!model.retire_to) continue;
      // A model naming its own id, such as "m" retiring to "m", fails here.
      if (*model.retire_to == model.id) return fail(fmt::format("retire_to cycle on {}", model.id));
      // Looks up the target within the same provider only; a target no model there has passes
      // unchecked, and the break stops at the first model with that id. Example: A retiring to B
      // while B retires to A fails as "retire_to cycle A <-> B".
      for (const auto& other : provider.models) {
        if (other.id != *model.retire_to) continue;
        if (other.retire_to && *other.retire_to == model.id) {
          return fail(fmt::format("retire_to cycle {} <-> {}", model.id, *model.retire_to));
        }
        break;
      }
    }
  }
  return ok();
}

}  // namespace

// These tables and the *_name functions below read the same Names arrays, so both share one name
// order.
constexpr json::EnumNames kCapabilityNames{kCapability.names, kCapability.variants, kCapability.names};
constexpr json::EnumNames kAuthStyleNames{kAuthStyle.names, kAuthStyle.variants, kAuthStyle.names};
constexpr json::EnumNames kSupportLevelNames{kSupportLevel.names, kSupportLevel.variants, kSupportLevel.names};
constexpr json::EnumNames kStrategyNames{kStrategy.names, kStrategy.variants, kStrategy.names};

// The enumerator's underlying value is the array index, so the value must be a declared
// enumerator; Strategy::openai_chat, value 3, reads "openai_chat".
std::string_view capability_name(Capability value) { return kCapability.names[static_cast<std::size_t>(value)]; }
std::string_view auth_style_name(AuthStyle value) { return kAuthStyle.names[static_cast<std::size_t>(value)]; }
std::string_view support_level_name(SupportLevel value) {
  return kSupportLevel.names[static_cast<std::size_t>(value)];
}
std::string_view strategy_name(Strategy value) { return kStrategy.names[static_cast<std::size_t>(value)]; }

Result<SupportFile> parse_catalog(std::string_view text) {
  // A decode failure is returned with a prefix naming the file, before any of the checks below
  // run.
  auto file = json::read_whole_text<SupportFileCodec>(text);
  if (!file) return fail("model_support.json must parse: ", file.error());
  // Only version 1 is accepted; a document carrying 2 fails with "found 2, expected 1".
  if (file->schema_version != 1) {
    return fail(fmt::format("unsupported model_support.json schema_version: found {}, expected 1",
                            file->schema_version));
  }
  // The reserved id is rejected at any position in the provider list.
  for (const auto& provider : file->providers) {
    if (provider.id == "dikto_cloud") return fail("dikto_cloud must not appear in model_support.json");
  }
  // The retirement check runs last, only on a file that passed the earlier checks, and its message
  // is passed through unchanged.
  if (auto st = check_retirements(*file); !st) return std::unexpected(std::move(st.error()));
  return file;
}

void catalog_defect(std::string_view message) {
  log::error(kTarget, "{}", message);
  log::flush();
  // The log is flushed and the message also goes to stderr, flushed too, because abort ends the
  // process without normal shutdown; %.*s prints exactly message.size() bytes, so the view need
  // not be terminated.
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

SupportFile load_catalog() {
  auto file = parse_catalog(embedded_catalog_text());
  // catalog_defect does not return, so the dereference below runs only after a successful parse.
  if (!file) catalog_defect(file.error());
  return std::move(*file);
}

const SupportFile& support_catalog() {
  // A function-local static: initialised on the first call, with concurrent first callers waiting
  // for it, and never reloaded; a failed load aborts during that first call.
  static const SupportFile catalog = load_catalog();
  return catalog;
}

}  // namespace dikto::stt::catalog
