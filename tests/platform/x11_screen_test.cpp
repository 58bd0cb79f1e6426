// The X11 monitors and pointer on a private X server: two RandR monitors that
// the test sets on a connection of its own, the work area by xprop and the dpi
// by xrdb, as a desktop sets them.

#include <gtest/gtest.h>

#include <optional>

#include "platform/linux/x11_screen.hpp"
#include "support/x_tools.hpp"
#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace dikto::platform::x11 {
namespace {

// The expectations fit dpi divided by 96: 144 gives 1.5 and 192 gives 2.0. Empty text, a dpi that
// is not a number, a negative dpi and a key with anything before "Xft.dpi" all fall back to 1.0.
TEST(XftScale, FromTheResourcesText) {
  EXPECT_EQ(xft_scale("Xft.antialias:\t1\nXft.dpi:\t144\n"), 1.5);
  EXPECT_EQ(xft_scale("Xft.dpi: 192"), 2.0);
  EXPECT_EQ(xft_scale(""), 1.0);
  EXPECT_EQ(xft_scale("Xft.dpi:\tlarge\n"), 1.0);
  EXPECT_EQ(xft_scale("Xft.dpi:\t-96\n"), 1.0);
  EXPECT_EQ(xft_scale("XTerm*Xft.dpi:\t144\n"), 1.0);
}

// Each test gets its own Xvfb server and a second connection, `owner`. Monitor and pointer changes
// go through `owner`, so the screen under test sees them only as another client's changes.
class X11ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = dikto::testing::Xvfb::start();
    // GTEST_SKIP returns from SetUp, so after a skip `server` stays empty and `owner` stays null.
    if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
    server.emplace(std::move(*xvfb));
    owner = XOpenDisplay(server->display().c_str());
    ASSERT_NE(owner, nullptr);
  }
  void TearDown() override {
    // `owner` is still null when SetUp skipped.
    if (owner) XCloseDisplay(owner);
  }

  // A monitor of the owner's; `output`: the RandR output it takes over.
  void set_monitor(const char* name, int x, int width, bool primary, RROutput output) {
    // A slot for one output is allocated only when an output is passed, so "right" has no outputs
    // at all.
    XRRMonitorInfo* m = XRRAllocateMonitor(owner, output ? 1 : 0);
    m->name = XInternAtom(owner, name, False);
    m->primary = primary;
    m->automatic = False;
    m->x = x;
    m->y = 0;
    m->width = width;
    m->height = 480;
    // The physical width keeps 4 pixels per millimetre, so 320 px gives 80 mm.
    m->mwidth = width / 4;
    m->mheight = 120;
    if (output) m->outputs[0] = output;
    XRRSetMonitor(owner, DefaultRootWindow(owner), m);
    XFree(m);
    // The sync makes sure the monitor exists on the server before the screen under test lists
    // monitors.
    XSync(owner, False);
  }
  RROutput first_output() {
    XRRScreenResources* res = XRRGetScreenResources(owner, DefaultRootWindow(owner));
    // 0 when there are no resources or no outputs, which set_monitor then treats as "no output".
    const RROutput out = res && res->noutput > 0 ? res->outputs[0] : 0;
    if (res) XRRFreeScreenResources(res);
    return out;
  }

  std::optional<dikto::testing::Xvfb> server;
  Display* owner = nullptr;
};

TEST_F(X11ScreenTest, TwoMonitorsWithTheirWorkAreasScaleAndPrimary) {
  auto screen = X11Screen::open(server->display());
  ASSERT_TRUE(screen) << screen.error();

  // The server's own monitor: the whole screen, no work area, no dpi.
  auto plain = (*screen)->list();
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_EQ(plain->size(), 1U);
  // With only the server's own monitor, the work area is the whole 640x480 screen.
  EXPECT_EQ((*plain)[0].work_area, (PhysicalRect{0, 0, 640, 480}));
  EXPECT_EQ((*plain)[0].scale_factor, 1.0);

  set_monitor("left", 0, 320, false, first_output());
  set_monitor("right", 320, 320, true, 0);
  // The work area 0,24 640x432 cuts each monitor to its own columns: left 0..320 becomes
  // {0,24,320,432} and right 320..640 becomes {320,24,320,432}.
  ASSERT_TRUE(dikto::testing::run_x_tool(server->display(), {"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set",
                                                             "_NET_WORKAREA", "0, 24, 640, 432"}));
  // A dpi of 144 gives both monitors a scale factor of 144/96 = 1.5.
  ASSERT_TRUE(dikto::testing::run_x_tool(server->display(), {"xrdb", "-merge"}, "Xft.dpi: 144\n"));

  auto monitors = (*screen)->list();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2U);
  std::vector<PhysicalRect> work_areas;
  for (const auto& m : *monitors) {
    work_areas.push_back(m.work_area);
    EXPECT_EQ(m.scale_factor, 1.5) << m.name;
  }
  // The primary monitor comes first.
  EXPECT_EQ(work_areas, (std::vector<PhysicalRect>{{320, 24, 320, 432}, {0, 24, 320, 432}}));
  auto primary = (*screen)->primary();
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ((*primary)->name, "right");
  EXPECT_EQ((*primary)->area, (PhysicalRect{320, 0, 320, 480}));
}

TEST_F(X11ScreenTest, ThePointerWhereItWasWarped) {
  auto screen = X11Screen::open(server->display());
  ASSERT_TRUE(screen) << screen.error();
  XWarpPointer(owner, 0, DefaultRootWindow(owner), 0, 0, 0, 0, 370, 75);
  // Without the sync the warp could still be queued on `owner` when the screen reads the pointer.
  XSync(owner, False);
  EXPECT_EQ((*screen)->system_position().value(), (PhysicalPosition{370, 75}));
  EXPECT_EQ((*screen)->position().value(), (PhysicalPosition{370, 75}));
}

TEST(X11Screen, NoServerIsAClearError) {
  // No server listens on this display number, so open fails with a message that names the display.
  auto screen = X11Screen::open(":987654");
  ASSERT_FALSE(screen);
  EXPECT_EQ(screen.error(), "Cannot open the X display :987654");
}

}  // namespace
}  // namespace dikto::platform::x11
