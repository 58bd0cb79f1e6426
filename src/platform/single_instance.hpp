#pragma once
// One running instance per user. The first start becomes the primary and
// listens; a later start hands its working directory and arguments (program
// path first) to the primary and then ends.
// Backends: platform/sim (scripted), platform/linux (a Unix socket and a lock
// file in a private folder).

#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const SecondStart&) const = default;
};

enum class InstanceRole { Primary, HandedOver };

class SingleInstance {
 public:
  using OnSecondStart = std::function<void(SecondStart start)>;
  virtual ~SingleInstance() = default;
  // Primary: from now on `on_second` receives every later start (on a thread
  // of the service). Otherwise this start's `own` is handed to the primary,
  // which has taken it when HandedOver is returned.
  virtual Result<InstanceRole> acquire(const SecondStart& own, OnSecondStart on_second) = 0;
};

}  // namespace dikto::platform
