#include "platform/linux/atspi_ui_automation.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <atspi/atspi.h>

#include "platform/linux/session_bus.hpp"

namespace dikto::platform::linux_backend {
namespace {

// libatspi keeps one connection and caches for the whole process and is not
// thread-safe: every call into it holds this lock. The state lives as long as
// the process, since an abandoned worker may still be reading.
struct Library {
  std::mutex mu;
  std::string address;  // the accessibility bus libatspi is connected to ("" before)
  GMainContext* context = nullptr;
};
Library& library() {
  static Library* lib = new Library;
  return *lib;
}

// libatspi ends the process when it cannot reach its bus, so the bus is
// found and tried first: $AT_SPI_BUS_ADDRESS as the user set it, else the
// address the session bus gives (which starts the bus when needed).
Result<std::string> accessibility_bus_address() {
  static const std::string preset = [] {
    const char* env = std::getenv("AT_SPI_BUS_ADDRESS");
    return std::string(env ? env : "");
  }();
  if (!preset.empty()) return preset;
  auto bus = open_session_bus(std::nullopt);
  if (!bus) return fail(bus.error());
  sd_bus_set_method_call_timeout(bus->get(), 3'000'000);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus->get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error,
                             &reply, "");
  MessageHandle owned(reply);
  if (r < 0) {
    std::string why = bus_error_text(error, r);
    sd_bus_error_free(&error);
    return fail("No accessibility bus: " + why);
  }
  const char* address = nullptr;
  if (sd_bus_message_read(reply, "s", &address) < 0 || !address || !*address) {
    return fail("No accessibility bus: the session bus gave no address");
  }
  return std::string(address);
}

bool reachable(const std::string& address) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return false;
  BusHandle bus(raw);
  return sd_bus_set_address(raw, address.c_str()) >= 0 && sd_bus_set_bus_client(raw, 1) >= 0 &&
         sd_bus_start(raw) >= 0;
}

// Connects libatspi to the bus at `address` on first use and hands it the
// signals that came in since the last use. libatspi cannot be connected
// again: a bus that moved is not followed. Under the library lock.
Result<void> connect_locked(Library& lib, const std::string& address) {
  if (lib.address.empty()) {
    if (!reachable(address)) return fail("The accessibility bus cannot be reached at " + address);
    // libatspi takes its bus from the environment, which other threads and
    // child processes should not see changed: it is put back at once.
    const char* before = std::getenv("AT_SPI_BUS_ADDRESS");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    atspi_init();
    if (saved) {
      ::setenv("AT_SPI_BUS_ADDRESS", saved->c_str(), 1);
    } else {
      ::unsetenv("AT_SPI_BUS_ADDRESS");
    }
    // A read that waits longer is abandoned by its caller anyway; a hung
    // application must not hold the lock for longer.
    atspi_set_timeout(500, 1000);
    lib.context = g_main_context_new();
    atspi_set_main_context(lib.context);
    lib.address = address;
  } else if (lib.address != address) {
    return fail("The accessibility bus moved to " + address + "; it is reached again after a restart");
  }
  for (int i = 0; i < 1000 && g_main_context_iteration(lib.context, FALSE); ++i) {
  }
  return ok();
}

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref<T>>;

// The error's message, freeing it.
std::string take_error(GError* error) {
  std::string message = error && error->message ? error->message : "the accessibility call failed";
  if (error) g_error_free(error);
  return message;
}

std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  GRef<AtspiStateSet> set(atspi_accessible_get_state_set(a));
  return set && atspi_state_set_contains(set.get(), state);
}

constexpr int kFramesPerApp = 32;
constexpr int kApps = 128;
constexpr int kFocusSearch = 400;  // elements, when the toolkit cannot search itself
constexpr int kClimb = 64;

class AtspiAutomation final : public UiAutomation {
 public:
  explicit AtspiAutomation(std::shared_ptr<Foreground> foreground) : foreground_(std::move(foreground)) {}
  ~AtspiAutomation() override {
    std::lock_guard lock(library().mu);
    for (AtspiAccessible* a : elements_) g_object_unref(a);
  }

  Result<UiElement> element_from_window(WindowHandle window) override {
    if (!foreground_ || window == 0) return fail("no element for the window");
    const std::uint32_t pid = foreground_->window_owner(window).process_id;
    const std::string title = foreground_->window_title(window);
    if (pid == 0) return fail("the window names no process");
    std::lock_guard lock(library().mu);
    if (AtspiAccessible* frame = frame_of(pid, title)) return intern(frame);
    return fail("no element for the window");
  }

  Result<UiElement> focused_element() override {
    const WindowHandle window = foreground_ ? foreground_->foreground_window() : 0;
    const std::uint32_t pid = window ? foreground_->window_owner(window).process_id : 0;
    const std::string title = pid ? foreground_->window_title(window) : std::string();
    std::lock_guard lock(library().mu);
    if (pid != 0) {
      if (GRef<AtspiAccessible> frame{frame_of(pid, title)}) {
        if (AtspiAccessible* focused = focused_in(frame.get())) return intern(focused);
      }
    }
    // No foreground window known: the focus of the active windows.
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    const int apps = std::min(atspi_accessible_get_child_count(desktop.get(), nullptr), kApps);
    for (int i = 0; i < apps; ++i) {
      GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (!app) continue;
      const int frames = std::min(atspi_accessible_get_child_count(app.get(), nullptr), kFramesPerApp);
      for (int j = 0; j < frames; ++j) {
        GRef<AtspiAccessible> frame(atspi_accessible_get_child_at_index(app.get(), j, nullptr));
        if (!frame || !has_state(frame.get(), ATSPI_STATE_ACTIVE)) continue;
        if (AtspiAccessible* focused = focused_in(frame.get())) return intern(focused);
      }
    }
    return fail("no focused element");
  }

  Result<UiElement> parent(UiElement e) override {
    return call<UiElement>(e, [&](AtspiAccessible* a, GError** error) -> Result<UiElement> {
      return intern(atspi_accessible_get_parent(a, error));
    });
  }
  Result<UiElement> first_child(UiElement e) override {
    return call<UiElement>(e, [&](AtspiAccessible* a, GError** error) -> Result<UiElement> {
      const int count = atspi_accessible_get_child_count(a, error);
      if (*error || count <= 0) return 0;
      return intern(atspi_accessible_get_child_at_index(a, 0, error));
    });
  }
  Result<UiElement> next_sibling(UiElement e) override {
    return call<UiElement>(e, [&](AtspiAccessible* a, GError** error) -> Result<UiElement> {
      GRef<AtspiAccessible> parent(atspi_accessible_get_parent(a, error));
      if (*error || !parent) return 0;
      const int index = atspi_accessible_get_index_in_parent(a, error);
      if (*error || index < 0) return 0;
      const int count = atspi_accessible_get_child_count(parent.get(), error);
      if (*error || index + 1 >= count) return 0;
      return intern(atspi_accessible_get_child_at_index(parent.get(), index + 1, error));
    });
  }

  Result<std::string> name(UiElement e) override {
    return call<std::string>(e, [&](AtspiAccessible* a, GError** error) -> Result<std::string> {
      return take_string(atspi_accessible_get_name(a, error));
    });
  }
  // The toolkit's class of the element when it tells one, else its role.
  Result<std::string> class_name(UiElement e) override {
    return call<std::string>(e, [&](AtspiAccessible* a, GError** error) -> Result<std::string> {
      if (GHashTable* attributes = atspi_accessible_get_attributes(a, nullptr)) {
        const auto* cls = static_cast<const char*>(g_hash_table_lookup(attributes, "class"));
        std::string found = cls ? cls : "";
        g_hash_table_unref(attributes);
        if (!found.empty()) return found;
      }
      return take_string(atspi_accessible_get_role_name(a, error));
    });
  }
  Result<std::string> automation_id(UiElement e) override {
    return call<std::string>(e, [&](AtspiAccessible* a, GError** error) -> Result<std::string> {
      return take_string(atspi_accessible_get_accessible_id(a, error));
    });
  }
  Result<bool> is_password(UiElement e) override {
    return call<bool>(e, [&](AtspiAccessible* a, GError** error) -> Result<bool> {
      return atspi_accessible_get_role(a, error) == ATSPI_ROLE_PASSWORD_TEXT;
    });
  }
  // The top-level window the element lies in, found among the desktop's
  // windows by its process and title; 0 when none matches.
  Result<WindowHandle> native_window(UiElement e) override {
    std::uint32_t pid = 0;
    std::string title;
    {
      std::lock_guard lock(library().mu);
      AtspiAccessible* a = at(e);
      if (!a) return fail("no such element");
      GRef<AtspiAccessible> top(static_cast<AtspiAccessible*>(g_object_ref(a)));
      for (int i = 0; i < kClimb; ++i) {
        GRef<AtspiAccessible> up(atspi_accessible_get_parent(top.get(), nullptr));
        if (!up) return WindowHandle{0};
        if (atspi_accessible_get_role(up.get(), nullptr) == ATSPI_ROLE_APPLICATION) break;
        top = std::move(up);
      }
      GError* error = nullptr;
      pid = atspi_accessible_get_process_id(top.get(), &error);
      if (error) return fail(take_error(error));
      title = take_string(atspi_accessible_get_name(top.get(), nullptr));
    }
    if (!foreground_) return WindowHandle{0};
    for (WindowHandle w : foreground_->top_level_windows()) {
      if (foreground_->window_owner(w).process_id == pid && foreground_->window_title(w) == title) return w;
    }
    return WindowHandle{0};
  }

  bool has_text_pattern(UiElement e) override {
    std::lock_guard lock(library().mu);
    AtspiAccessible* a = at(e);
    return a && GRef<AtspiText>(atspi_accessible_get_text_iface(a)) != nullptr;
  }
  Result<std::string> document_text(UiElement e) override {
    return read_text<std::string>(e, [&](AtspiText* t, GError** error) -> Result<std::string> {
      const int count = atspi_text_get_character_count(t, error);
      if (*error) return std::string();
      return take_string(atspi_text_get_text(t, 0, count, error));
    });
  }
  // The toolkits tell no visible ranges apart from the whole text.
  Result<std::vector<std::optional<std::string>>> visible_texts(UiElement e) override {
    using R = std::vector<std::optional<std::string>>;
    return read_text<R>(e, [](AtspiText*, GError**) -> Result<R> { return R{}; });
  }
  // Only a focused element has an active caret.
  Result<std::optional<std::string>> caret_text(UiElement e, std::size_t before, std::size_t after) override {
    using R = std::optional<std::string>;
    return read_text<R>(e, [&](AtspiText* t, GError** error) -> Result<R> {
      if (!has_state(at(e), ATSPI_STATE_FOCUSED)) return R();
      const long caret = atspi_text_get_caret_offset(t, error);
      if (*error || caret < 0) return R();
      const long count = atspi_text_get_character_count(t, error);
      if (*error) return R();
      const long from = caret - static_cast<long>(std::min<std::size_t>(before, caret));
      const long to = caret + static_cast<long>(std::min<std::size_t>(after, count - std::min(count, caret)));
      return R(take_string(atspi_text_get_text(t, static_cast<int>(from), static_cast<int>(to), error)));
    });
  }
  Result<bool> supports_text_selection(UiElement e) override { return has_text_pattern(e); }
  Result<std::vector<std::optional<std::string>>> selection(UiElement e) override {
    using R = std::vector<std::optional<std::string>>;
    return read_text<R>(e, [&](AtspiText* t, GError** error) -> Result<R> {
      const int count = atspi_text_get_n_selections(t, error);
      R texts;
      for (int i = 0; !*error && i < count; ++i) {
        GError* range_error = nullptr;
        AtspiRange* range = atspi_text_get_selection(t, i, &range_error);
        std::optional<std::string> text;
        if (range && !range_error) {
          gchar* part = atspi_text_get_text(t, range->start_offset, range->end_offset, &range_error);
          if (!range_error) text = take_string(part);
        }
        g_free(range);
        if (range_error) g_error_free(range_error);
        texts.push_back(std::move(text));
      }
      return texts;
    });
  }

  // An editable text (an entry or an editor) offers its text as its value.
  bool has_value_pattern(UiElement e) override {
    std::lock_guard lock(library().mu);
    AtspiAccessible* a = at(e);
    return a && GRef<AtspiText>(atspi_accessible_get_text_iface(a)) != nullptr &&
           has_state(a, ATSPI_STATE_EDITABLE);
  }
  Result<std::string> value(UiElement e) override {
    if (!has_value_pattern(e)) return fail("the element has no value");
    return document_text(e);
  }

 private:
  // Takes one reference to the element; 0 for none.
  UiElement intern(AtspiAccessible* owned) {
    if (!owned) return 0;
    if (auto it = ids_.find(owned); it != ids_.end()) {
      g_object_unref(owned);
      return it->second;
    }
    elements_.push_back(owned);
    return ids_[owned] = elements_.size();
  }
  AtspiAccessible* at(UiElement e) const {
    return e == 0 || e > elements_.size() ? nullptr : elements_[e - 1];
  }

  template <class T, class F>
  Result<T> call(UiElement e, F f) {
    std::lock_guard lock(library().mu);
    AtspiAccessible* a = at(e);
    if (!a) return fail("no such element");
    GError* error = nullptr;
    Result<T> result = f(a, &error);
    if (error) return fail(take_error(error));
    return result;
  }
  // A read of the element's text; never of a password's, nor of an element
  // whose role cannot be told.
  template <class T, class F>
  Result<T> read_text(UiElement e, F f) {
    return call<T>(e, [&](AtspiAccessible* a, GError** error) -> Result<T> {
      const AtspiRole role = atspi_accessible_get_role(a, error);
      if (*error) return fail("the element's role cannot be read");
      if (role == ATSPI_ROLE_PASSWORD_TEXT) return fail("a password field is never read");
      GRef<AtspiText> text(atspi_accessible_get_text_iface(a));
      if (!text) return fail("the element has no text");
      return f(text.get(), error);
    });
  }

  // The top-level element of the process's window with this title (else its
  // active one, else its only one); a new reference or null. Under the lock.
  static AtspiAccessible* frame_of(std::uint32_t pid, const std::string& title) {
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    const int apps = std::min(atspi_accessible_get_child_count(desktop.get(), nullptr), kApps);
    for (int i = 0; i < apps; ++i) {
      GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (!app || atspi_accessible_get_process_id(app.get(), nullptr) != pid) continue;
      const int frames = std::min(atspi_accessible_get_child_count(app.get(), nullptr), kFramesPerApp);
      GRef<AtspiAccessible> active, only;
      for (int j = 0; j < frames; ++j) {
        GRef<AtspiAccessible> frame(atspi_accessible_get_child_at_index(app.get(), j, nullptr));
        if (!frame) continue;
        if (take_string(atspi_accessible_get_name(frame.get(), nullptr)) == title) return frame.release();
        if (frames == 1) only.reset(static_cast<AtspiAccessible*>(g_object_ref(frame.get())));
        if (!active && has_state(frame.get(), ATSPI_STATE_ACTIVE)) active = std::move(frame);
      }
      if (active) return active.release();
      if (only) return only.release();
    }
    return nullptr;
  }

  // The focused element in the window; a new reference or null. Under the lock.
  static AtspiAccessible* focused_in(AtspiAccessible* frame) {
    if (GRef<AtspiCollection> collection{atspi_accessible_get_collection_iface(frame)}) {
      GRef<AtspiStateSet> states(atspi_state_set_new(nullptr));
      atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
      GRef<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                     ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                     nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
      GError* error = nullptr;
      GArray* found = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, &error);
      if (!error && found) {  // the toolkit searched: its answer holds
        AtspiAccessible* first = found->len > 0 ? g_array_index(found, AtspiAccessible*, 0) : nullptr;
        for (guint i = 1; i < found->len; ++i) g_object_unref(g_array_index(found, AtspiAccessible*, i));
        g_array_free(found, TRUE);
        return first;
      }
      if (error) g_error_free(error);
      if (found) g_array_free(found, TRUE);
    }
    // The toolkit cannot search: walk the window, bounded.
    std::vector<GRef<AtspiAccessible>> stack;
    stack.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(frame)));
    for (int visited = 0; !stack.empty() && visited < kFocusSearch; ++visited) {
      GRef<AtspiAccessible> a = std::move(stack.back());
      stack.pop_back();
      if (has_state(a.get(), ATSPI_STATE_FOCUSED)) return a.release();
      const int count = std::min(atspi_accessible_get_child_count(a.get(), nullptr), kFocusSearch);
      for (int i = count - 1; i >= 0; --i) {
        if (auto* child = atspi_accessible_get_child_at_index(a.get(), i, nullptr)) stack.emplace_back(child);
      }
    }
    return nullptr;
  }

  std::shared_ptr<Foreground> foreground_;
  // UiElement n is elements_[n - 1]; each holds one reference.
  std::vector<AtspiAccessible*> elements_;
  std::unordered_map<AtspiAccessible*, UiElement> ids_;
};

}  // namespace

UiAutomationFactory make_atspi_ui_automation(std::shared_ptr<Foreground> foreground) {
  return [foreground]() -> Result<std::unique_ptr<UiAutomation>> {
    auto address = accessibility_bus_address();
    if (!address) return fail(address.error());
    Library& lib = library();
    std::lock_guard lock(lib.mu);
    if (auto connected = connect_locked(lib, *address); !connected) return fail(connected.error());
    return std::unique_ptr<UiAutomation>(std::make_unique<AtspiAutomation>(foreground));
  };
}

}  // namespace dikto::platform::linux_backend
