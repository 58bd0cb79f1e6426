/*
 * Turns an ExitStatus into text; a known exit code wins over a signal.
 */
#include "platform/process_launcher.hpp"

namespace dikto::platform {

std::string ExitStatus::describe() const {
  if (code) return "exit code " + std::to_string(*code);
  if (signal) return "signal " + std::to_string(*signal);
  return "unknown exit status";
}

}  // namespace dikto::platform
