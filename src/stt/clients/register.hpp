#pragma once
// Hands the constructor of every cloud speech client to a provider factory.

#include "stt/factory.hpp"

namespace dikto::stt::clients {

void register_cloud_clients(ProviderFactory& factory);

}  // namespace dikto::stt::clients
