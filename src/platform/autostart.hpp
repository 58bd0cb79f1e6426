#pragma once
// Starting the application when the user logs in: one entry for the current
// user that starts this executable with no extra arguments.
// Backends: platform/sim (records), platform/linux (an XDG autostart entry).

#include "core/result.hpp"

namespace dikto::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Writes the entry, whether or not it exists.
  virtual Status enable() = 0;
  // Removes the entry; a missing entry is no error.
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace dikto::platform
