#pragma once
// Child processes on Linux: posix_spawn (no shell) into a process group of
// their own, in the given folder, with standard output and error on
// /dev/null and no descriptor above 2. Termination kills the whole group;
// the exit is awaited on a pidfd. A dropped handle kills and reaps.

#include <memory>

#include "platform/process_launcher.hpp"

namespace dikto::platform::linux_backend {

std::shared_ptr<ProcessLauncher> make_posix_process_launcher();

}  // namespace dikto::platform::linux_backend
