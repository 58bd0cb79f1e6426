/*
 * Builds the settings screens' catalog reply from the support file. model_catalog copies each
 * provider and keeps only its offered models. serialize_model_catalog writes that list through the
 * JSON record definitions below, where the provider definition nests the model codec for its
 * models list. get_model_catalog chains both steps on the process-wide catalog and rebuilds the
 * list on every call.
 */
#include "stt/catalog/model_catalog.hpp"

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "stt/catalog/codecs.hpp"

namespace dikto::stt::catalog {
namespace {

using json::field;

// A function-local static, built once on the first call and shared after that; its enum fields are
// written through the catalog's name codecs.
const json::RecordDef<CatalogModel>& catalog_model_def() {
  static const json::RecordDef<CatalogModel> def{
      "CatalogModel",
      {
          field<&CatalogModel::id, json::StringCodec>("id"),
          field<&CatalogModel::name, json::StringCodec>("name"),
          field<&CatalogModel::capability, CapabilityCodec>("capability"),
          field<&CatalogModel::speed_rating, json::IntCodec<std::uint8_t>>("speed_rating"),
          field<&CatalogModel::quality_rating, json::IntCodec<std::uint8_t>>("quality_rating"),
          field<&CatalogModel::cost_hint, json::StringCodec>("cost_hint"),
          field<&CatalogModel::is_default, json::BoolCodec>("is_default"),
          field<&CatalogModel::size_mb, json::IntCodec<std::uint64_t>>("size_mb"),
          field<&CatalogModel::tested, json::BoolCodec>("tested"),
          field<&CatalogModel::description, json::StringCodec>("description"),
      }};
  return def;
}
using CatalogModelCodec = json::RecordCodec<CatalogModel, &catalog_model_def>;

// The models field uses CatalogModelCodec, so this definition must stay below that alias.
const json::RecordDef<CatalogProvider>& catalog_provider_def() {
  static const json::RecordDef<CatalogProvider> def{
      "CatalogProvider",
      {
          field<&CatalogProvider::id, json::StringCodec>("id"),
          field<&CatalogProvider::name, json::StringCodec>("name"),
          field<&CatalogProvider::icon, json::StringCodec>("icon"),
          field<&CatalogProvider::capabilities, json::ListCodec<CapabilityCodec>>("capabilities"),
          field<&CatalogProvider::get_api_key_url, json::StringCodec>("get_api_key_url"),
          field<&CatalogProvider::auth_style, AuthStyleCodec>("auth_style"),
          field<&CatalogProvider::models, json::ListCodec<CatalogModelCodec>>("models"),
      }};
  return def;
}
using CatalogProviderCodec = json::RecordCodec<CatalogProvider, &catalog_provider_def>;

// A model at any other support level is left out of the reply.
bool offered(SupportLevel level) { return level == SupportLevel::first_class || level == SupportLevel::experimental; }

}  // namespace

std::vector<CatalogProvider> model_catalog(const SupportFile& file) {
  std::vector<CatalogProvider> out;
  out.reserve(file.providers.size());
  for (const auto& p : file.providers) {
    // A provider that names no auth style is given BEARER; its models list starts empty and is
    // filled below.
    CatalogProvider entry{p.id, p.name, p.icon, p.capabilities, p.get_api_key_url,
                          p.auth_style.value_or(AuthStyle::BEARER), {}};
    for (const auto& m : p.models) {
      // A provider with no offered models is still listed, with an empty models array.
      if (!offered(m.support)) continue;
      // Example: a model with id "whisper-1" and an empty name is shown as "whisper-1".
      entry.models.push_back(CatalogModel{m.id, m.name.empty() ? m.id : m.name, m.capability, m.speed_rating,
                                          m.quality_rating, m.cost_hint, m.is_default, m.size_mb, m.tested,
                                          m.description});
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string serialize_model_catalog(const std::vector<CatalogProvider>& providers) {
  // Writes one compact JSON array with one object per provider, in input order.
  return json::write_text<json::ListCodec<CatalogProviderCodec>>(providers, json::Layout::Compact);
}

std::string get_model_catalog() { return serialize_model_catalog(model_catalog(support_catalog())); }

}  // namespace dikto::stt::catalog
