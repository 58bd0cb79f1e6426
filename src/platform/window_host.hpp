#pragma once
// The desktop application framework: the application's windows by label, the
// events between the backend and the windows' pages, services kept by type
// (managed state), the plugins, the main-thread event loop and the exit.
//
//   AppBuilder builder;
//   builder.plugin({"notification", [](WindowHost& app) { ... }})
//          .on_window_event(on_window_event)
//          .setup([](WindowHost& app) -> Status { ... });
//   auto app = builder.build(context, std::move(services));   // plugins run in order
//   int code = app.value()->run().value();                    // windows, set-up, loop
//
// Linux runs headless: a window is a record of what was asked of it, with
// scripted failures for tests. Window requests and queries are thread-safe;
// window events and posted tasks run on the thread that runs the loop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "platform/app_context.hpp"
#include "platform/cursor.hpp"
#include "platform/event_sink.hpp"
#include "platform/monitors.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::platform {

// The requests and queries a window can be scripted to refuse.
enum class WindowRequest {
  Show,
  Hide,
  SetFocus,
  SetMinSize,
  SetBackgroundColor,
  SetFocusable,
  SetSize,
  Center,
  Unminimize,
  SetIcon,
  ScaleFactor,
  CurrentMonitor,
  InnerSize,
  IsMaximized,
  IsFullscreen,
  IsVisible,
  InnerPosition,
  OuterPosition,
  OuterSize,
  SetPosition,
  SetAlwaysOnTop,
  SetIgnoreCursorEvents,
  Eval,
  NativeHandle,
  // Requests to the Win32 window itself.
  ShowNoActivate,
  Nudge,
  ReassertTopmost,
};

// What the framework hands out as the window's native handle.
enum class NativeHandleKind {
  Win32,         // a Win32 window handle (HWND)
  Other,         // a handle of another windowing system
  NotSupported,  // the framework gives none on this platform
  Unavailable,   // the handle could not be obtained
};

struct NativeHandle {
  NativeHandleKind kind = NativeHandleKind::Other;
  std::uint64_t value = 0;  // the HWND for Win32
  bool operator==(const NativeHandle&) const = default;
};

// One window of the application.
class Window {
 public:
  // `monitors`, when given, are the desktop the window sits on: its current
  // monitor is found among them.
  Window(std::string label, bool visible, std::shared_ptr<const Monitors> monitors = nullptr);
  // As the framework creates it from the context: size, minimum size,
  // centring, focusability and visibility of the record.
  explicit Window(const WindowConfig& config, std::shared_ptr<const Monitors> monitors = nullptr);

  const std::string& label() const { return label_; }

  Status show();
  Status hide();
  Status set_focus();
  // Logical pixels; nullopt removes the minimum.
  Status set_min_size(std::optional<LogicalSize> size);
  Status set_background_color(Rgba color);
  Status set_focusable(bool focusable);

  // The inner size in logical pixels (the physical size is this times the
  // scale factor, rounded).
  Status set_inner_size(LogicalSize size);
  Status center();
  Status unminimize();
  // An RGBA image of width x height pixels.
  Status set_icon(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

  bool is_visible() const;
  bool is_focused() const;
  bool is_focusable() const;
  std::optional<LogicalSize> min_size() const;
  std::optional<Rgba> background_color() const;
  double scale_factor() const;

  // Queries that can fail.
  Result<double> query_scale_factor() const;
  // The scale factor of the monitor the window is on; none without a monitor.
  Result<std::optional<double>> current_monitor_scale() const;
  Result<PhysicalSize> inner_size() const;
  Result<bool> is_maximized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> query_visible() const;

  // --- placement in physical pixels ---
  // The client area's top-left corner, and the frame's (the same for an
  // undecorated window).
  Result<PhysicalPosition> inner_position() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> outer_size() const;
  // Moves the window's frame.
  Status set_position(PhysicalPosition position);
  // Sets the client area's size.
  Status set_physical_size(PhysicalSize size);
  // The monitor the window is on; none when it is on none.
  Result<std::optional<Monitor>> current_monitor() const;

  // --- behaviour ---
  Status set_always_on_top(bool on_top);
  // true: mouse events pass through the window to what lies below.
  Status set_ignore_cursor_events(bool ignore);
  // Runs a script in the window's page; succeeds once the page took it.
  Status eval(std::string_view script);
  Result<NativeHandle> native_handle() const;

  // --- the Win32 window behind the handle; each fails with "Not Win32"
  // when the handle is of another kind ---
  // Shows the window without activating it: the focus stays where it is.
  Status show_no_activate();
  // Wakes the window's message loop with an empty message.
  Status nudge();
  // Puts the window back on top of the topmost band without activating it.
  Status reassert_topmost();

  bool is_always_on_top() const;
  bool ignores_cursor_events() const;
  // The scripts the page ran, oldest first.
  std::vector<std::string> scripts() const;
  // Every request made of the window since it was created or cleared, in
  // order, as text: "show", "hide", "set_position 756,808",
  // "set_physical_size 408x208", "set_always_on_top true",
  // "set_ignore_cursor_events false", "set_background_color 0,0,0,0",
  // "eval location.reload()", "show_no_activate", "nudge",
  // "reassert_topmost". Refused requests are logged too.
  std::vector<std::string> requests() const;
  void clear_requests();

  // What was asked of the window (tests).
  std::vector<LogicalSize> size_requests() const;
  bool is_centered() const;
  bool is_minimized() const;
  std::optional<PhysicalSize> icon_size() const;

  // Scripts: every later `request` fails with `error` (nullopt: succeeds again).
  void fail_on(WindowRequest request, std::optional<std::string> error);
  void set_scale_factor(double factor);
  // The current monitor's scale from now on, whatever the monitors say
  // (nullopt: the window is on no monitor).
  void set_monitor_scale(std::optional<double> factor);
  // The user resized, maximised, minimised or made the window full screen.
  void set_physical_inner_size(PhysicalSize size);
  void set_maximized(bool maximized);
  void set_fullscreen(bool fullscreen);
  void set_minimized(bool minimized);
  // The client area's offset inside the frame and the frame's extra size.
  void set_frame(PhysicalPosition inner_offset, PhysicalSize extra);
  void set_native_handle(NativeHandle handle);

 private:
  Status check(WindowRequest request) const;
  // Logs the request, then refuses it when scripted to.
  Status record_request(WindowRequest kind, std::string text);
  Status win32_request(WindowRequest kind, std::string text);
  PhysicalSize outer_size_locked() const;

  const std::string label_;
  mutable std::mutex mu_;
  bool visible_;
  bool focused_ = false;
  bool focusable_ = true;
  double scale_factor_ = 1.0;
  // Set by set_monitor_scale; otherwise the current monitor's (1.0 without monitors).
  std::optional<std::optional<double>> monitor_scale_;
  std::shared_ptr<const Monitors> monitors_;
  PhysicalSize inner_size_{800, 600};
  PhysicalPosition position_;
  PhysicalPosition inner_offset_;
  PhysicalSize frame_extra_;
  bool always_on_top_ = false;
  bool ignore_cursor_ = false;
  NativeHandle native_handle_;
  std::vector<std::string> scripts_;
  std::vector<std::string> requests_;
  std::vector<LogicalSize> size_requests_;
  bool centered_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
  std::optional<PhysicalSize> icon_size_;
  std::optional<LogicalSize> min_size_;
  std::optional<Rgba> background_;
  std::map<WindowRequest, std::string> failures_;
};

// The scale a window's content is laid out at: a window still reporting about
// 1.0 on a denser monitor takes the monitor's scale, otherwise its own. A
// scale not above 0.01 (or not finite) counts as 1.0 for the window and as
// the window's for the monitor.
double layout_scale(double window_scale, double monitor_scale);

// Window events, as the framework delivers them to the window-event handler.
struct Resized {
  PhysicalSize size;  // the new inner size
};
struct CloseRequested {
  bool prevented = false;
  // Keeps the window: without it the framework destroys the window.
  void prevent_close() { prevented = true; }
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
  PhysicalSize new_inner_size;
};
struct Focused {
  bool focused = false;
};
using WindowEvent = std::variant<Resized, CloseRequested, ScaleFactorChanged, Focused>;

class WindowHost;
using WindowEventHandler = std::function<void(WindowHost& app, Window& window, WindowEvent& event)>;

// Services the framework is built on; app/ chooses them.
struct HostServices {
  // The windows' pages: what the backend emits to them. Null drops events.
  std::shared_ptr<EventSink> pages;
  // Restart: runs the executable again with these arguments (the argument list
  // of this start, program path first) and ends this process.
  std::function<void(const std::filesystem::path& executable, const std::vector<std::string>& args)> exec;
  std::vector<std::string> args;
  std::size_t worker_threads = 0;  // of the runtime; 0: one per core
  // The desktop's monitors and cursor; null where there is no desktop.
  std::shared_ptr<Monitors> monitors;
  std::shared_ptr<Cursor> cursor;
};

// The running application; commands, tasks and threads reach it through an
// AppHandle. It owns the runtime, the managed state and the windows, so it
// outlives everything that holds a handle to it.
class WindowHost final : public EventSink {
 public:
  using Setup = std::function<Status(WindowHost& app)>;
  using Listener = std::function<void(std::string_view payload)>;

  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  const AppContext& context() const { return context_; }
  // The executable, resolved from /proc/self/exe when the application was built.
  const std::filesystem::path& executable() const { return executable_; }
  async::Runtime& runtime() { return *runtime_; }
  // The application's resource files (the interface sounds): the folder
  // "resources" beside the executable.
  Result<std::filesystem::path> resource_dir() const;
  // A relative path inside the resource folder. Absolute paths and paths that
  // climb out of the folder ("..") are refused.
  Result<std::filesystem::path> resolve_resource(std::string_view relative) const;

  // --- windows ---
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // The desktop the windows sit on; null when the host has none.
  std::shared_ptr<Monitors> monitors() const { return services_.monitors; }
  std::shared_ptr<Cursor> cursor() const { return services_.cursor; }
  // Delivers an event to the window-event handler on the loop's thread; a close
  // that the handler did not prevent destroys the window.
  void send_window_event(std::string_view label, WindowEvent event);

  // --- events ---
  // To every page and to the backend's listeners of that event name.
  Status emit(std::string_view event, std::string_view payload_json) override;
  // To the page of one window only.
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  // Listens to events emitted by name (by plugins or the backend); runs on the
  // emitting thread.
  void listen(std::string event, Listener listener);

  // --- managed state: one value per type ---
  // False (and nothing changes) when a value of that type is managed already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::move(value));
  }
  // Null when none is managed.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_erased(typeid(T)));
  }
  // A missing value is a programming error: the process ends with a message
  // naming the type.
  template <class T>
  std::shared_ptr<T> state() const {
    auto value = try_state<T>();
    if (!value) missing_state(typeid(T));
    return value;
  }

  // --- the event loop ---
  // Runs `task` on the loop's thread (from any thread).
  void post(std::function<void()> task);
  bool on_loop_thread() const;
  // The loop is ready: creates the context's windows (those whose record
  // says `create`, each as its record describes it), then calls the set-up
  // routine. Its error reads
  // "Failed to setup app: " + the routine's error.
  Status start();
  // start(), then runs the loop on the calling thread until an exit is
  // requested; returns the exit code. When a plugin asked to exit while the
  // application was built, returns that code at once, without windows or
  // set-up. After a requested restart, runs the executable again first.
  Result<int> run();
  // Runs the tasks queued so far on the calling thread (tests drive the loop).
  void run_pending();
  // Ends the loop with this code (from any thread).
  void request_exit(int code);
  // Ends the loop and runs the executable again.
  void request_restart();
  std::optional<int> exit_requested() const;

  // --- plugins ---
  // The plugins' names in the order they were initialised.
  const std::vector<std::string>& plugins() const { return plugins_; }

 private:
  friend class AppBuilder;
  WindowHost(AppContext context, HostServices services, WindowEventHandler on_window_event, Setup setup);

  bool manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find_erased(std::type_index type) const;
  [[noreturn]] static void missing_state(const std::type_info& type);
  void create_windows();
  void deliver_window_event(const std::string& label, WindowEvent event);
  bool take_task(std::function<void()>& task, bool wait);

  AppContext context_;
  HostServices services_;
  WindowEventHandler on_window_event_;
  Setup setup_;
  std::filesystem::path executable_;
  std::unique_ptr<async::Runtime> runtime_;
  std::vector<std::string> plugins_;

  mutable std::mutex windows_mu_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;

  mutable std::mutex listeners_mu_;
  std::multimap<std::string, Listener, std::less<>> listeners_;

  mutable std::mutex state_mu_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  mutable std::mutex loop_mu_;
  std::condition_variable loop_cv_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::atomic<std::thread::id> loop_thread_{};
};

// A framework service registered while the application is built.
struct Plugin {
  std::string name;
  // Runs in registration order; may manage its service or request an exit.
  std::function<Status(WindowHost& app)> init;
};

class AppBuilder {
 public:
  AppBuilder& plugin(Plugin plugin);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& setup(WindowHost::Setup setup);
  // The application with its runtime; the plugins are initialised in order,
  // and none after one that requested an exit. A failing plugin fails the build.
  Result<std::unique_ptr<WindowHost>> build(AppContext context, HostServices services);

 private:
  std::vector<Plugin> plugins_;
  WindowEventHandler on_window_event_;
  WindowHost::Setup setup_;
};

// A copyable handle of the running application, as commands, tasks and
// threads hold it.
class AppHandle {
 public:
  AppHandle(WindowHost& app) : app_(&app) {}  // NOLINT: a handle converts freely
  WindowHost* operator->() const { return app_; }
  WindowHost& operator*() const { return *app_; }
  bool operator==(const AppHandle&) const = default;

 private:
  WindowHost* app_;
};

}  // namespace dikto::platform
