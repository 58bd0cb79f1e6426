#pragma once
// A private X server (Xvfb) for tests that need a real X display. It picks a free
// display number itself and is stopped when the object goes away.

#include <sys/types.h>

#include <string>

#include "core/result.hpp"

namespace dikto::testing {

class Xvfb {
 public:
  // Starts Xvfb and waits until it accepts connections; an error says why not.
  static Result<Xvfb> start();
  Xvfb(Xvfb&& other) noexcept;
  Xvfb& operator=(Xvfb&&) = delete;
  ~Xvfb();

  const std::string& display() const { return display_; }  // ":N"

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace dikto::testing
