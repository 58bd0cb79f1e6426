#pragma once
// JSON forms of the catalog enumerations: each is written, and read, as its
// name (or as an object whose only member is that name with the value null).

#include "core/json/enum_codec.hpp"
#include "stt/catalog/catalog.hpp"

namespace dikto::stt::catalog {

extern const json::EnumNames kCapabilityNames;
extern const json::EnumNames kAuthStyleNames;
extern const json::EnumNames kSupportLevelNames;
extern const json::EnumNames kStrategyNames;

using CapabilityCodec = json::EnumCodec<Capability, &kCapabilityNames>;
using AuthStyleCodec = json::EnumCodec<AuthStyle, &kAuthStyleNames>;
using SupportLevelCodec = json::EnumCodec<SupportLevel, &kSupportLevelNames>;
using StrategyCodec = json::EnumCodec<Strategy, &kStrategyNames>;

}  // namespace dikto::stt::catalog
