#pragma once
// The reply of the front-end command get_model_catalog: every provider of the
// catalog with the models it offers (first_class and experimental), reduced to
// what the settings screens show.

#include <cstdint>
#include <string>
#include <vector>

#include "stt/catalog/catalog.hpp"

namespace dikto::stt::catalog {

struct CatalogModel {
  std::string id;
  std::string name;  // the id when the catalog's name is empty
  Capability capability = Capability::STT;
  std::uint8_t speed_rating = 0;
  std::uint8_t quality_rating = 0;
  std::string cost_hint;
  bool is_default = false;
  std::uint64_t size_mb = 0;
  bool tested = true;
  std::string description;
};

struct CatalogProvider {
  std::string id;
  std::string name;
  std::string icon;
  std::vector<Capability> capabilities;
  std::string get_api_key_url;
  AuthStyle auth_style = AuthStyle::BEARER;  // BEARER when the provider names none
  std::vector<CatalogModel> models;
};

// The providers of `file` in file order with their offered models.
std::vector<CatalogProvider> model_catalog(const SupportFile& file);

// get_model_catalog: the process-wide catalog's reply as compact JSON (an array).
std::string get_model_catalog();
std::string serialize_model_catalog(const std::vector<CatalogProvider>& providers);

}  // namespace dikto::stt::catalog
