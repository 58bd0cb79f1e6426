/*
 * Implements the headless window record, the application object that owns windows, event
 * listeners, per-type state and a task queue, and the builder that initialises plugins. Each
 * Window guards all of its fields with one mutex: every request first consults the scripted
 * failures in check, and some requests first append a text entry through record_request, so a
 * refused request still shows in the log. WindowHost uses separate mutexes for windows, listeners,
 * state and the loop queue. Posted tasks and window events run only inside run or run_pending, on
 * the calling thread. AppBuilder::build creates the host and runs the plugins; run then creates
 * the windows, calls set-up and drains the queue until an exit code is set.
 */
#include "platform/window_host.hpp"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/async/runtime.hpp"
#include "core/log.hpp"

#include <fmt/format.h>

namespace dikto::platform {
namespace {

constexpr std::string_view kWindowHostTarget = "dikto_voice::framework";

// Demangles with the Itanium ABI call and falls back to the raw name when the status is nonzero or
// no buffer comes back. The buffer comes from malloc, so it is released with std::free; freeing a
// null pointer does nothing.
std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace

// --- Window --------------------------------------------------------------------

double layout_scale(double window_scale, double monitor_scale) {
  // Rejects NaN, infinities and anything at or below 0.01, so a zero or garbage scale never
  // reaches the comparison.
  const auto usable = [](double s) { return std::isfinite(s) && s > 0.01; };
  const double w = usable(window_scale) ? window_scale : 1.0;
  const double m = usable(monitor_scale) ? monitor_scale : w;
  // Example: window 1.0 on a 2.0 monitor gives 2.0. Window 1.5 on 2.0 stays 1.5 because w is not
  // below 1.08. Window 1.0 on 1.05 stays 1.0 because the gap is under 0.08. A monitor less dense
  // than the window never wins.
  if (std::abs(m - w) > 0.08 && w < 1.08 && m > w + 0.08) return m;
  return w;
}

Window::Window(std::string label, bool visible, std::shared_ptr<const Monitors> monitors)
    : label_(std::move(label)), visible_(visible), monitors_(std::move(monitors)) {}

// scale_factor_ still holds its default 1.0 here, so the configured width and height become the
// physical size, rounded to the nearest pixel.
Window::Window(const WindowConfig& config, std::shared_ptr<const Monitors> monitors)
    : label_(config.label), visible_(config.visible), monitors_(std::move(monitors)) {
  focusable_ = config.focusable;
  centered_ = config.center;
  inner_size_ = {static_cast<std::uint32_t>(std::lround(config.width * scale_factor_)),
                 static_cast<std::uint32_t>(std::lround(config.height * scale_factor_))};
  // A minimum is stored only when at least one bound is configured; the missing bound becomes 0.
  if (config.min_width || config.min_height) {
    min_size_ = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
  }
}

Status Window::check(WindowRequest request) const {
  const auto it = failures_.find(request);
  if (it != failures_.end()) return fail(it->second);
  return ok();
}

// The text is appended before the failure check, so requests() also lists refused requests.
Status Window::record_request(WindowRequest kind, std::string text) {
  requests_.push_back(std::move(text));
  return check(kind);
}

// Order matters: the request is logged and the scripted failure checked before the handle kind.
// With the default handle kind Other, these requests fail with "Not Win32" until set_native_handle
// supplies a Win32 handle.
Status Window::win32_request(WindowRequest kind, std::string text) {
  if (Status s = record_request(kind, std::move(text)); !s) return s;
  if (native_handle_.kind != NativeHandleKind::Win32) return fail("Not Win32");
  return ok();
}

PhysicalSize Window::outer_size_locked() const {
  return {inner_size_.width + frame_extra_.width, inner_size_.height + frame_extra_.height};
}

Status Window::show() {
  std::lock_guard lock(mu_);
  if (Status s = record_request(WindowRequest::Show, "show"); !s) return s;
  visible_ = true;
  return ok();
}

Status Window::hide() {
  std::lock_guard lock(mu_);
  if (Status s = record_request(WindowRequest::Hide, "hide"); !s) return s;
  visible_ = false;
  // Hiding also drops focus; show does not restore it.
  focused_ = false;
  return ok();
}

// Unlike show and hide, this request and the other check-only setters leave no entry in
// requests().
Status Window::set_focus() {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::SetFocus); !s) return s;
  focused_ = true;
  return ok();
}

Status Window::set_min_size(std::optional<LogicalSize> size) {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::SetMinSize); !s) return s;
  min_size_ = size;
  return ok();
}

Status Window::set_background_color(Rgba color) {
  std::lock_guard lock(mu_);
  if (Status s = record_request(WindowRequest::SetBackgroundColor, fmt::format("set_background_color {},{},{},{}", color.r,
                                                                         color.g, color.b, color.a));
      !s) {
    return s;
  }
  background_ = color;
  return ok();
}

Status Window::set_focusable(bool focusable) {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::SetFocusable); !s) return s;
  focusable_ = focusable;
  return ok();
}

Status Window::set_inner_size(LogicalSize size) {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::SetSize); !s) return s;
  // The logical request is kept as given, and the physical size uses the current scale: 400x300 at
  // scale 1.5 stores 600x450.
  size_requests_.push_back(size);
  inner_size_ = {static_cast<std::uint32_t>(std::lround(size.width * scale_factor_)),
                 static_cast<std::uint32_t>(std::lround(size.height * scale_factor_))};
  return ok();
}

Status Window::center() {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::Center); !s) return s;
  centered_ = true;
  return ok();
}

Status Window::unminimize() {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::Unminimize); !s) return s;
  minimized_ = false;
  return ok();
}

Status Window::set_icon(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::SetIcon); !s) return s;
  // Width is widened to size_t before multiplying, so the product is not computed in 32 bits.
  // Example: a 16x16 icon needs exactly 1024 bytes. Only the dimensions are kept, not the pixels.
  if (rgba.size() != std::size_t{width} * height * 4) return fail("Invalid icon: the pixel data does not match the size");
  icon_size_ = PhysicalSize{width, height};
  return ok();
}

Result<double> Window::query_scale_factor() const {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::ScaleFactor); !s) return std::unexpected(s.error());
  return scale_factor_;
}

// Precedence: a scripted monitor scale wins, even when it is nullopt; without monitors the answer
// is 1.0; otherwise the current monitor is looked up. The lock must be released first, because
// current_monitor locks the same non-recursive mutex.
Result<std::optional<double>> Window::current_monitor_scale() const {
  {
    std::lock_guard lock(mu_);
    if (Status s = check(WindowRequest::CurrentMonitor); !s) return std::unexpected(s.error());
    // monitor_scale_ is an optional of an optional: the outer one says a script set it, and the
    // inner one may be empty to mean "on no monitor".
    if (monitor_scale_) return *monitor_scale_;
    if (!monitors_) return std::optional<double>(1.0);
  }
  auto monitor = current_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) return std::optional<double>();
  return std::optional<double>((*monitor)->scale_factor);
}

Result<std::optional<Monitor>> Window::current_monitor() const {
  // The outer frame (position plus the inner size and frame extra) is copied under the lock, and
  // the monitor lookup runs after the lock is released.
  PhysicalRect frame;
  {
    std::lock_guard lock(mu_);
    if (Status s = check(WindowRequest::CurrentMonitor); !s) return std::unexpected(s.error());
    if (!monitors_) return std::optional<Monitor>();
    const PhysicalSize outer = outer_size_locked();
    frame = {position_.x, position_.y, outer.width, outer.height};
  }
  return monitors_->holding(frame);
}

Result<bool> Window::query_visible() const {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::IsVisible); !s) return std::unexpected(s.error());
  return visible_;
}

Result<PhysicalPosition> Window::inner_position() const {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::InnerPosition); !s) return std::unexpected(s.error());
  // The client area sits at the frame position plus the offset from set_frame; with a zero offset
  // both positions are the same.
  return PhysicalPosition{position_.x + inner_offset_.x, position_.y + inner_offset_.y};
}

Result<PhysicalPosition> Window::outer_position() const {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::OuterPosition); !s) return std::unexpected(s.error());
  return position_;
}

Result<PhysicalSize> Window::outer_size() const {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::OuterSize); !s) return std::unexpected(s.error());
  return outer_size_locked();
}

Status Window::set_position(PhysicalPosition position) {
  std::lock_guard lock(mu_);
  if (Status s = record_request(WindowRequest::SetPosition, fmt::format("set_position {},{}", position.x, position.y)); !s) {
    return s;
  }
  position_ = position;
  return ok();
}

// Stores the physical size as given, without scaling, and does not add to size_requests_. It
// shares the SetSize failure with set_inner_size.
Status Window::set_physical_size(PhysicalSize size) {
  std::lock_guard lock(mu_);
  if (Status s = record_request(WindowRequest::SetSize, fmt::format("set_physical_size {}x{}", size.width, size.height));
      !s) {
    return s;
  }
  inner_size_ = size;
  return ok();
}

Status Window::set_always_on_top(bool on_top) {
  std::lock_guard lock(mu_);
  if (Status s = record_request(WindowRequest::SetAlwaysOnTop, fmt::format("set_always_on_top {}", on_top)); !s) return s;
  always_on_top_ = on_top;
  return ok();
}

Status Window::set_ignore_cursor_events(bool ignore) {
  std::lock_guard lock(mu_);
  if (Status s = record_request(WindowRequest::SetIgnoreCursorEvents, fmt::format("set_ignore_cursor_events {}", ignore));
      !s) {
    return s;
  }
  ignore_cursor_ = ignore;
  return ok();
}

Status Window::eval(std::string_view script) {
  std::lock_guard lock(mu_);
  // An accepted script appears twice: in requests() with an "eval " prefix and in scripts(). A
  // refused one appears only in requests().
  if (Status s = record_request(WindowRequest::Eval, fmt::format("eval {}", script)); !s) return s;
  scripts_.emplace_back(script);
  return ok();
}

Result<NativeHandle> Window::native_handle() const {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::NativeHandle); !s) return std::unexpected(s.error());
  return native_handle_;
}

Status Window::show_no_activate() {
  std::lock_guard lock(mu_);
  if (Status s = win32_request(WindowRequest::ShowNoActivate, "show_no_activate"); !s) return s;
  visible_ = true;
  return ok();
}

// Nudge and reassert_topmost change no state: success only means the request was logged, not
// failed by script, and the handle is Win32.
Status Window::nudge() {
  std::lock_guard lock(mu_);
  return win32_request(WindowRequest::Nudge, "nudge");
}

Status Window::reassert_topmost() {
  std::lock_guard lock(mu_);
  return win32_request(WindowRequest::ReassertTopmost, "reassert_topmost");
}

bool Window::is_always_on_top() const {
  std::lock_guard lock(mu_);
  return always_on_top_;
}

bool Window::ignores_cursor_events() const {
  std::lock_guard lock(mu_);
  return ignore_cursor_;
}

std::vector<std::string> Window::scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}

std::vector<std::string> Window::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Only the text log is cleared; scripts and size requests remain.
void Window::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void Window::set_frame(PhysicalPosition inner_offset, PhysicalSize extra) {
  std::lock_guard lock(mu_);
  inner_offset_ = inner_offset;
  frame_extra_ = extra;
}

void Window::set_native_handle(NativeHandle handle) {
  std::lock_guard lock(mu_);
  native_handle_ = handle;
}

Result<PhysicalSize> Window::inner_size() const {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::InnerSize); !s) return std::unexpected(s.error());
  return inner_size_;
}

Result<bool> Window::is_maximized() const {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::IsMaximized); !s) return std::unexpected(s.error());
  return maximized_;
}

Result<bool> Window::is_fullscreen() const {
  std::lock_guard lock(mu_);
  if (Status s = check(WindowRequest::IsFullscreen); !s) return std::unexpected(s.error());
  return fullscreen_;
}

std::vector<LogicalSize> Window::size_requests() const {
  std::lock_guard lock(mu_);
  return size_requests_;
}

bool Window::is_centered() const {
  std::lock_guard lock(mu_);
  return centered_;
}

bool Window::is_minimized() const {
  std::lock_guard lock(mu_);
  return minimized_;
}

std::optional<PhysicalSize> Window::icon_size() const {
  std::lock_guard lock(mu_);
  return icon_size_;
}

void Window::set_monitor_scale(std::optional<double> factor) {
  std::lock_guard lock(mu_);
  // emplace engages the outer optional even for nullopt, so from then on the monitors are never
  // consulted again for the scale.
  monitor_scale_.emplace(factor);
}

void Window::set_physical_inner_size(PhysicalSize size) {
  std::lock_guard lock(mu_);
  inner_size_ = size;
}

void Window::set_maximized(bool maximized) {
  std::lock_guard lock(mu_);
  maximized_ = maximized;
}

void Window::set_fullscreen(bool fullscreen) {
  std::lock_guard lock(mu_);
  fullscreen_ = fullscreen;
}

void Window::set_minimized(bool minimized) {
  std::lock_guard lock(mu_);
  minimized_ = minimized;
}

bool Window::is_visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

bool Window::is_focused() const {
  std::lock_guard lock(mu_);
  return focused_;
}

bool Window::is_focusable() const {
  std::lock_guard lock(mu_);
  return focusable_;
}

std::optional<LogicalSize> Window::min_size() const {
  std::lock_guard lock(mu_);
  return min_size_;
}

std::optional<Rgba> Window::background_color() const {
  std::lock_guard lock(mu_);
  return background_;
}

double Window::scale_factor() const {
  std::lock_guard lock(mu_);
  return scale_factor_;
}

// A nullopt error removes the scripted failure. Setting a failure again for the same request
// replaces its message.
void Window::fail_on(WindowRequest request, std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  if (error) {
    failures_[request] = std::move(*error);
  } else {
    failures_.erase(request);
  }
}

// Affects only later logical-to-physical conversions; the stored inner size is not rescaled.
void Window::set_scale_factor(double factor) {
  std::lock_guard lock(mu_);
  scale_factor_ = factor;
}

// --- WindowHost ----------------------------------------------------------------

WindowHost::WindowHost(AppContext context, HostServices services, WindowEventHandler on_window_event, Setup setup)
    : context_(std::move(context)),
      services_(std::move(services)),
      on_window_event_(std::move(on_window_event)),
      setup_(std::move(setup)) {
  // With the error_code overload a failed lookup leaves executable_ empty instead of throwing;
  // resource_dir then reports the failure.
  std::error_code ec;
  executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
  runtime_ = std::make_unique<async::Runtime>(async::Runtime::Options{services_.worker_threads, 0});
}

WindowHost::~WindowHost() {
  // Tasks and service threads hold handles of this application: they end
  // while it is still whole.
  runtime_->shutdown();
  // The managed values are moved out under the lock and released after it is dropped. A value
  // whose destructor reaches the state map again therefore finds it empty instead of blocking on
  // state_mu_.
  std::map<std::type_index, std::shared_ptr<void>> managed;
  {
    std::lock_guard lock(state_mu_);
    managed.swap(state_);
  }
  managed.clear();
}

Result<std::filesystem::path> WindowHost::resource_dir() const {
  if (executable_.empty()) return fail("Cannot locate the running executable");
  return executable_.parent_path() / "resources";
}

Result<std::filesystem::path> WindowHost::resolve_resource(std::string_view relative) const {
  const std::filesystem::path rel(relative);
  // Every path component is checked, so "a/../b" is refused even though it would stay inside.
  // "sounds/start.wav" becomes <executable folder>/resources/sounds/start.wav.
  if (rel.empty() || rel.is_absolute()) return fail("Not a relative resource path: ", relative);
  for (const auto& part : rel) {
    if (part == "..") return fail("Resource path leaves the resource folder: ", relative);
  }
  auto dir = resource_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / rel;
}

std::shared_ptr<Window> WindowHost::window(std::string_view label) const {
  std::lock_guard lock(windows_mu_);
  // The transparent comparator lets a string_view label be looked up without building a string.
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> WindowHost::window_labels() const {
  std::lock_guard lock(windows_mu_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

void WindowHost::create_windows() {
  std::lock_guard lock(windows_mu_);
  for (const auto& config : context_.config.windows) {
    // try_emplace keeps the first window for a repeated label and ignores later records with the
    // same label.
    if (config.create) windows_.try_emplace(config.label, std::make_shared<Window>(config, services_.monitors));
  }
}

void WindowHost::send_window_event(std::string_view label, WindowEvent event) {
  // The label is copied into an owned string because the view may not outlive the queued task. The
  // task captures this, so it must run, or be discarded, before the host is gone.
  post([this, label = std::string(label), event = std::move(event)]() mutable {
    deliver_window_event(label, std::move(event));
  });
}

void WindowHost::deliver_window_event(const std::string& label, WindowEvent event) {
  // An unknown label, for example a window already destroyed by an earlier close, drops the event.
  // The shared_ptr keeps the window alive while the handler runs, even if it gets erased.
  auto target = window(label);
  if (!target) return;
  // The handler runs without windows_mu_ held, so it can call window() or window_labels(), and it
  // can set prevented through prevent_close before the check below.
  if (on_window_event_) on_window_event_(*this, *target, event);
  if (const auto* close = std::get_if<CloseRequested>(&event); close && !close->prevented) {
    std::lock_guard lock(windows_mu_);
    windows_.erase(label);
    log::debug(kWindowHostTarget, "window {} destroyed", label);
  }
}

Status WindowHost::emit(std::string_view event, std::string_view payload_json) {
  std::vector<Listener> hearing;
  {
    // Listeners are copied under the lock and called after it is released, so a listener may call
    // listen or emit without deadlocking. Backend listeners run before the pages receive the
    // event.
    std::lock_guard lock(listeners_mu_);
    const auto [first, last] = listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) hearing.push_back(it->second);
  }
  for (const auto& listener : hearing) listener(payload_json);
  return services_.pages ? services_.pages->emit(event, payload_json) : ok();
}

Status WindowHost::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  // Only the page is reached; backend listeners registered with listen are not called.
  return services_.pages ? services_.pages->emit_to(label, event, payload_json) : ok();
}

void WindowHost::listen(std::string event, Listener listener) {
  std::lock_guard lock(listeners_mu_);
  listeners_.emplace(std::move(event), std::move(listener));
}

bool WindowHost::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mu_);
  // The first value for a type wins; a second manage of the same type returns false and drops the
  // new value.
  return state_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> WindowHost::find_erased(std::type_index type) const {
  std::lock_guard lock(state_mu_);
  const auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

// The message is logged and the log flushed before abort, which ends the process without flushing
// buffers. It also goes to stderr in case logging is not set up.
void WindowHost::missing_state(const std::type_info& type) {
  const std::string message = "state not managed for field `" + type_name(type) + "`; call manage() before using it";
  log::error(kWindowHostTarget, "{}", message);
  log::flush();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

void WindowHost::post(std::function<void()> task) {
  {
    std::lock_guard lock(loop_mu_);
    tasks_.push_back(std::move(task));
  }
  loop_cv_.notify_all();
}

// Until start or run_pending records a thread, the stored id is the default one, so every thread
// gets false.
bool WindowHost::on_loop_thread() const { return loop_thread_.load() == std::this_thread::get_id(); }

bool WindowHost::take_task(std::function<void()>& task, bool wait) {
  std::unique_lock lock(loop_mu_);
  // Waits until there is work or an exit is requested. Once an exit code is set, false is returned
  // even with tasks still queued; those tasks never run.
  if (wait) loop_cv_.wait(lock, [this] { return !tasks_.empty() || exit_code_.has_value(); });
  if (tasks_.empty() || exit_code_) return false;
  task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

Status WindowHost::start() {
  // The loop thread is recorded before windows and set-up, so set-up already sees on_loop_thread()
  // as true.
  loop_thread_ = std::this_thread::get_id();
  create_windows();
  if (!setup_) return ok();
  if (Status s = setup_(*this); !s) return fail("Failed to setup app: ", s.error());
  return ok();
}

void WindowHost::run_pending() {
  loop_thread_ = std::this_thread::get_id();
  std::function<void()> task;
  while (take_task(task, /*wait=*/false)) task();
}

Result<int> WindowHost::run() {
  // An exit requested by a plugin during build returns here, so no windows are created and set-up
  // is not called.
  if (auto code = exit_requested()) return *code;
  if (Status s = start(); !s) return std::unexpected(s.error());
  std::function<void()> task;
  while (take_task(task, /*wait=*/true)) task();

  bool restart = false;
  int code = 0;
  {
    std::lock_guard lock(loop_mu_);
    restart = restart_;
    code = exit_code_.value_or(0);
  }
  // The runtime is stopped and the log flushed before exec, which is expected to replace the
  // process. Without an exec service the restart flag is ignored and the code is simply returned.
  runtime_->shutdown();
  log::flush();
  if (restart && services_.exec) services_.exec(executable_, services_.args);
  return code;
}

void WindowHost::request_exit(int code) {
  {
    std::lock_guard lock(loop_mu_);
    // The first code wins: request_exit(2) followed by request_exit(5) ends with 2. notify_all
    // wakes a take_task blocked in wait.
    if (!exit_code_) exit_code_ = code;
  }
  loop_cv_.notify_all();
}

void WindowHost::request_restart() {
  {
    std::lock_guard lock(loop_mu_);
    // The restart flag is set regardless, but the code stays whatever was requested earlier:
    // request_exit(3) then request_restart() restarts and returns 3.
    restart_ = true;
    if (!exit_code_) exit_code_ = 0;
  }
  loop_cv_.notify_all();
}

std::optional<int> WindowHost::exit_requested() const {
  std::lock_guard lock(loop_mu_);
  return exit_code_;
}

// --- AppBuilder ----------------------------------------------------------------

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  on_window_event_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(WindowHost::Setup setup) {
  setup_ = std::move(setup);
  return *this;
}

Result<std::unique_ptr<WindowHost>> AppBuilder::build(AppContext context, HostServices services) {
  // Plain new is used because the constructor is private and only AppBuilder, as a friend, can
  // reach it. The handlers are moved out, so a second build gets empty ones.
  std::unique_ptr<WindowHost> app(
      new WindowHost(std::move(context), std::move(services), std::move(on_window_event_), std::move(setup_)));
  for (auto& plugin : plugins_) {
    // The name is recorded before init, so a plugin that requests an exit is listed; the loop then
    // stops, leaving later plugins uninitialised.
    app->plugins_.push_back(plugin.name);
    if (plugin.init) {
      if (Status s = plugin.init(*app); !s) return fail("failed to initialise plugin " + plugin.name + ": ", s.error());
    }
    if (app->exit_requested()) break;
  }
  return app;
}

}  // namespace dikto::platform
