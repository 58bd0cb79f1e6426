#pragma once
// Opening a file, a folder or an address with the desktop's default handler.
// Backends: platform/sim (records), platform/linux (xdg-open).

#include <string_view>

#include "core/result.hpp"

namespace dikto::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the default handler of `target` (a path or a URL) and returns once
  // it was started; the handler's own failures are not reported.
  virtual Status open(std::string_view target) = 0;
};

}  // namespace dikto::platform
