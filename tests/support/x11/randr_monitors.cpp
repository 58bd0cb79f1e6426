/*
 * Test helpers that drive an X server through a private Xlib connection: the constructor opens it
 * and the destructor closes it, set() defines a RandR monitor over an area of the screen, and
 * move_pointer() sends a synthetic pointer motion through XTest. Each call does nothing without a
 * connection, and each ends with XSync so the server has handled the request before the call
 * returns.
 */
#include "support/x11/randr_monitors.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace dikto::testing {

RandrMonitors::RandrMonitors(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  EXPECT_NE(display_, nullptr) << "Cannot reach the X server " << display;
}

RandrMonitors::~RandrMonitors() {
  if (display_) XCloseDisplay(display_);
}

void RandrMonitors::set(const std::string& name, int x, int y, int width, int height, bool primary,
                        bool takes_output) {
  if (!display_) return;
  const Window root = DefaultRootWindow(display_);
  RROutput output = 0;
  if (takes_output) {
    XRRScreenResources* res = XRRGetScreenResources(display_, root);
    if (res && res->noutput > 0) output = res->outputs[0];
    if (res) XRRFreeScreenResources(res);
    EXPECT_NE(output, 0U) << "The X server has no output";
  }
  // With takes_output the monitor lists the server's first output; when the server has none, the
  // test is marked failed and a monitor with no output is set instead.
  XRRMonitorInfo* m = XRRAllocateMonitor(display_, output ? 1 : 0);
  m->name = XInternAtom(display_, name.c_str(), False);
  m->primary = primary;
  m->automatic = False;
  m->x = x;
  m->y = y;
  m->width = width;
  m->height = height;
  // The physical size is a quarter of the pixel size: 1920 by 1080 gives 480 by 270.
  m->mwidth = width / 4;
  m->mheight = height / 4;
  if (output) m->outputs[0] = output;
  XRRSetMonitor(display_, root, m);
  XFree(m);
  XSync(display_, False);
}

void RandrMonitors::move_pointer(int x, int y) {
  if (!display_) return;
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

}  // namespace dikto::testing
