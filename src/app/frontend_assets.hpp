#pragma once
// The front end embedded in the program: the files of frontend/dist when the
// build found one (scripts/embed-frontend), else none.

#include "platform/app_context.hpp"

namespace dikto::app {

const platform::AssetSet& frontend_assets();

}  // namespace dikto::app
