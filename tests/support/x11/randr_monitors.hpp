#pragma once
// RandR monitors a test sets on a private X server, as a desktop does, on a
// connection of their own that lives as long as this object; and the pointer
// moved through XTest.

#include <string>

struct _XDisplay;

namespace dikto::testing {

class RandrMonitors {
 public:
  // Fails the current test when the server cannot be reached.
  explicit RandrMonitors(const std::string& display);
  ~RandrMonitors();
  RandrMonitors(const RandrMonitors&) = delete;
  RandrMonitors& operator=(const RandrMonitors&) = delete;

  // A monitor of the given area; `takes_output`: it replaces the server's
  // own monitor (the one of its first output).
  void set(const std::string& name, int x, int y, int width, int height, bool primary, bool takes_output);
  // Moves the pointer as a mouse would.
  void move_pointer(int x, int y);

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace dikto::testing
