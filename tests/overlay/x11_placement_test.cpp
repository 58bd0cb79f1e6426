// The overlay follows the X pointer across two RandR monitors of a private X
// server, one above the other: it stays while the pointer is 50 pixels into
// the other monitor and moves at 64.

#include <gtest/gtest.h>

#include <optional>

#include "overlay/placement.hpp"
#include "platform/linux/x11_screen.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "state/test_app.hpp"
#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace dikto::overlay {
namespace {

class X11Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = dikto::testing::Xvfb::start();
    if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
    server.emplace(std::move(*xvfb));
    owner = XOpenDisplay(server->display().c_str());
    ASSERT_NE(owner, nullptr);
    // The server's 640 x 480 screen as two monitors, the upper one taking
    // over the server's own output.
    XRRScreenResources* res = XRRGetScreenResources(owner, DefaultRootWindow(owner));
    ASSERT_TRUE(res && res->noutput > 0);
    set_monitor("upper", 0, res->outputs[0]);
    XRRFreeScreenResources(res);
    set_monitor("lower", 240, 0);

    auto screen = platform::x11::X11Screen::open(server->display());
    ASSERT_TRUE(screen) << screen.error();
    app = state::testing::build_app(std::make_shared<platform::SimEventSink>(), {}, *screen, *screen);
    ASSERT_TRUE(app->start());
    auto built = state::AppState::create(*app, {.config_dir = dir.path(), .logger = state::testing::test_logger()});
    ASSERT_TRUE(built) << built.error();
    app_state = *built;
  }
  void TearDown() override {
    if (owner) XCloseDisplay(owner);
  }

  void set_monitor(const char* name, int y, RROutput output) {
    XRRMonitorInfo* m = XRRAllocateMonitor(owner, output ? 1 : 0);
    m->name = XInternAtom(owner, name, False);
    m->x = 0;
    m->y = y;
    m->width = 640;
    m->height = 240;
    m->mwidth = 160;
    m->mheight = 60;
    if (output) m->outputs[0] = output;
    XRRSetMonitor(owner, DefaultRootWindow(owner), m);
    XFree(m);
    XSync(owner, False);
  }
  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(owner, -1, x, y, CurrentTime);
    XSync(owner, False);
  }
  platform::PhysicalPosition placed() {
    EXPECT_TRUE(update_overlay_position(*app_state, false));
    return app->window(platform::kOverlayWindow)->outer_position().value();
  }

  std::optional<dikto::testing::Xvfb> server;
  Display* owner = nullptr;
  dikto::testing::TempDir dir;
  std::unique_ptr<platform::WindowHost> app;
  std::shared_ptr<state::AppState> app_state;
};

TEST_F(X11Placement, FollowsThePointerOnlyWellInsideTheOtherMonitor) {
  ASSERT_TRUE(resize_overlay(*app_state, state::OverlaySize::Dormant));
  // BottomCenter on a 640 x 240 work area: (116, 240 - 208 - 24).
  move_pointer(320, 100);
  EXPECT_EQ(placed(), (platform::PhysicalPosition{116, 8}));
  move_pointer(320, 240 + 50);
  EXPECT_EQ(placed(), (platform::PhysicalPosition{116, 8}));
  move_pointer(320, 240 + 64);
  EXPECT_EQ(placed(), (platform::PhysicalPosition{116, 240 + 8}));
}

}  // namespace
}  // namespace dikto::overlay
