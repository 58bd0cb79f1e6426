/*
 * Reports the X display's monitors and pointer position. Screen owns one server connection and a
 * mutex. list() takes the monitors from RandR when the server offers version 1.5 or later, and
 * otherwise uses one primary "screen" the size of the default screen. It then gives every monitor
 * the Xft.dpi scale from RESOURCE_MANAGER and clips it to the current desktop's _NET_WORKAREA.
 * Each public call runs its requests under the lock inside an ErrorTrap, and the trap's check
 * after the requests decides whether the call fails.
 */
#include "platform/linux/x11_screen.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/linux/x11_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace dikto::platform::x11 {
namespace {

// An Xft.dpi of 96 is scale 1.0; for example, 144 gives 1.5.
constexpr double kBaseDpi = 96.0;

// A property of the root window as 32-bit items (longs in Xlib's format).
std::vector<long> cardinals(Display* d, Window root, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // With only_if_exists set, a missing atom comes back as 0, so no client ever set the property
  // and there is nothing to read.
  const Atom atom = XInternAtom(d, name, True);
  if (atom == 0 ||
      XGetWindowProperty(d, root, atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success) {
    return {};
  }
  std::vector<long> values;
  // Only format-32 data is kept; Xlib hands 32-bit items over as longs, so count longs are read,
  // up to the 1024 requested.
  if (data && format == 32) {
    const auto* items = reinterpret_cast<const long*>(data);
    values.assign(items, items + count);
  }
  // The buffer is freed whether or not its contents were used.
  if (data) XFree(data);
  return values;
}

// The root window's RESOURCE_MANAGER text. The length argument counts 32-bit units, so 1 << 20
// allows 4 MiB. The result is empty on failure or when the format is not 8-bit.
std::string resources(Display* d, Window root) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, root, XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type, &format, &count, &after,
                         &data) != Success) {
    return {};
  }
  std::string text;
  if (data && format == 8) text.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

// Computed in 64 bits so that x + width cannot overflow. For example, {0,0,100,100} and
// {50,-10,100,40} give {50,0,50,30}. Rectangles that share only an edge, or none at all, give the
// all-zero rectangle.
PhysicalRect intersect(const PhysicalRect& a, const PhysicalRect& b) {
  const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x), y0 = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t x1 = std::min(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t y1 = std::min(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

class Screen final : public X11Screen {
 public:
  explicit Screen(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5, so older servers take the single-screen branch in list().
    randr_ = XRRQueryExtension(d_, &event_base, &error_base) && XRRQueryVersion(d_, &major, &minor) &&
             (major > 1 || (major == 1 && minor >= 5));
  }
  // The Display handed to the constructor belongs to this object and is closed here.
  ~Screen() override { close_display(d_); }

  Result<std::vector<Monitor>> list() const override {
    // The lock serialises use of the one Display across threads.
    std::lock_guard lock(mu_);
    ErrorTrap trap(d_);
    std::vector<Monitor> monitors;
    if (randr_) {
      int count = 0;
      // The True argument asks for active monitors only.
      XRRMonitorInfo* info = XRRGetMonitors(d_, root_, True, &count);
      for (int i = 0; info && i < count; ++i) {
        Monitor m;
        // A monitor without a name atom keeps an empty name.
        if (char* name = info[i].name ? XGetAtomName(d_, info[i].name) : nullptr) {
          m.name = name;
          XFree(name);
        }
        // Negative sizes are clamped to 0 before becoming unsigned.
        m.area = {info[i].x, info[i].y, static_cast<std::uint32_t>(std::max(info[i].width, 0)),
                  static_cast<std::uint32_t>(std::max(info[i].height, 0))};
        m.primary = info[i].primary != 0;
        monitors.push_back(std::move(m));
      }
      if (info) XRRFreeMonitors(info);
    } else {
      const int screen = DefaultScreen(d_);
      monitors.push_back({"screen",
                          {0, 0, static_cast<std::uint32_t>(DisplayWidth(d_, screen)),
                           static_cast<std::uint32_t>(DisplayHeight(d_, screen))},
                          {},
                          1.0,
                          true});
    }
    // The scale is read anew on every listing and is the same for every monitor.
    const double scale = xft_scale(resources(d_, root_));
    const std::optional<PhysicalRect> work = work_area();
    // The trap is checked only after the resource and work-area reads, so a server error in any of
    // them fails the whole listing.
    if (auto error = trap.check("Failed to list the monitors"); !error) return std::unexpected(error.error());
    for (auto& m : monitors) {
      m.scale_factor = scale;
      m.work_area = m.area;
      if (work) {
        // A monitor lying wholly outside the work area gets width 0 from intersect, so it keeps
        // its full area as its work area.
        if (const PhysicalRect inside = intersect(m.area, *work); inside.width > 0) m.work_area = inside;
      }
    }
    return monitors;
  }

  Result<PhysicalPosition> system_position() const override {
    std::lock_guard lock(mu_);
    ErrorTrap trap(d_);
    Window root_back = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // XQueryPointer returns False when the pointer is on a screen other than this root's; x and y
    // are root coordinates.
    const bool same_screen = XQueryPointer(d_, root_, &root_back, &child, &x, &y, &wx, &wy, &mask) != 0;
    if (auto error = trap.check("Failed to read the pointer"); !error) return std::unexpected(error.error());
    if (!same_screen) return fail("Failed to read the pointer: it is on another screen");
    return PhysicalPosition{x, y};
  }

  // No other toolkit stands between this program and the server: the
  // framework's reading is the server's too.
  Result<CursorPoint> framework_position() const override {
    // Errors pass through unchanged; the whole-pixel position becomes doubles.
    auto p = system_position();
    if (!p) return std::unexpected(p.error());
    return CursorPoint{static_cast<double>(p->x), static_cast<double>(p->y)};
  }

 private:
  // The current desktop's work area; none without one.
  std::optional<PhysicalRect> work_area() const {
    // _NET_WORKAREA holds four values per desktop: x, y, width, height.
    const std::vector<long> areas = cardinals(d_, root_, "_NET_WORKAREA");
    const std::vector<long> current = cardinals(d_, root_, "_NET_CURRENT_DESKTOP");
    // For example, desktop 2 starts at index 8 and needs 12 values. With fewer values, or no
    // current desktop, the first desktop's area is used.
    std::size_t at = current.empty() ? 0 : static_cast<std::size_t>(current[0]) * 4;
    if (at + 4 > areas.size()) at = 0;
    // There is no work area when fewer than four values exist or the chosen size is zero or
    // negative.
    if (areas.size() < 4 || areas[at + 2] <= 0 || areas[at + 3] <= 0) return std::nullopt;
    return PhysicalRect{static_cast<std::int32_t>(areas[at]), static_cast<std::int32_t>(areas[at + 1]),
                        static_cast<std::uint32_t>(areas[at + 2]), static_cast<std::uint32_t>(areas[at + 3])};
  }

  // Mutable so that the const list() and system_position() can lock it.
  mutable std::mutex mu_;
  Display* d_;
  Window root_;
  bool randr_ = false;
};

}  // namespace

// Each call makes a new connection, owned by the returned Screen.
Result<std::shared_ptr<X11Screen>> X11Screen::open(const std::string& display_name) {
  Display* d = open_display(display_name);
  if (!d) {
    // The error names $DISPLAY when no display name was given.
    return fail("Cannot open the X display ", display_name.empty() ? std::string("$DISPLAY") : display_name);
  }
  return std::shared_ptr<X11Screen>(std::make_shared<Screen>(d));
}

// The first line that starts exactly with "Xft.dpi:" decides the result. If its value does not
// parse, the result is 1.0 without looking at later lines. from_chars ignores trailing text, so
// "Xft.dpi:\t120 x" gives 1.25.
double xft_scale(std::string_view text) {
  constexpr std::string_view kKey = "Xft.dpi:";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // On the last line end equals the size, so start passes it and the loop ends.
    start = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double dpi = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    if (ec == std::errc() && std::isfinite(dpi) && dpi > 0) return dpi / kBaseDpi;
    return 1.0;
  }
  return 1.0;
}

}  // namespace dikto::platform::x11
