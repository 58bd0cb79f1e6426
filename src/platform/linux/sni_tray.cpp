/*
 * Shows one tray icon on the session bus as a StatusNotifierItem whose menu is served over
 * dbusmenu. SniTray::create_icon makes the icon, opens the bus and starts an Item; when the bus or
 * the export fails, the icon is still returned but nothing is shown. The Item exports the item and
 * menu objects, asks for a well-known name and registers with the watcher, again whenever a
 * watcher appears. All bus work runs on one thread that alternates between handling messages and
 * polling the bus with an eventfd. Tooltip and entry changes come in through callbacks on any
 * thread, are queued under a mutex and are sent as signals by that thread. Menu ids are positions:
 * 0 is the root and entry i is i + 1.
 */
#include "platform/linux/sni_tray.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "core/log.hpp"
#include "platform/linux/session_bus.hpp"

namespace dikto::platform::linux_backend {
namespace {

constexpr std::string_view kSniTarget = "dikto_voice::tray";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The menu's layout never changes after creation: one revision.
constexpr std::uint32_t kLayoutRevision = 1;

// A menu entry's properties as dbusmenu names them.
using MenuValue = std::variant<std::string, bool>;
using MenuProperties = std::vector<std::pair<const char*, MenuValue>>;

// dbusmenu reads "_" as the mark of an access key; a plain one is doubled.
std::string menu_label(std::string_view text) {
  // Example: "Save_as" becomes "Save__as", which the host shows as a literal underscore.
  std::string out;
  for (const char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// RGBA bytes as the ARGB32 words, in network byte order, that the item's
// pixmaps carry; empty when the size does not match the image.
std::vector<std::uint8_t> argb_pixmap(const TrayIconSpec& spec) {
  // Example: a 16×16 icon needs 1024 bytes; the product is taken in size_t.
  const std::size_t size = std::size_t{spec.icon_width} * spec.icon_height * 4;
  if (size == 0 || spec.icon_rgba.size() != size) return {};
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; i += 4) {
    // Each pixel's bytes R, G, B, A are moved to A, R, G, B: 10, 20, 30, 255 becomes 255, 10, 20,
    // 30.
    out[i] = spec.icon_rgba[i + 3];
    out[i + 1] = spec.icon_rgba[i];
    out[i + 2] = spec.icon_rgba[i + 1];
    out[i + 3] = spec.icon_rgba[i + 2];
  }
  return out;
}

// Writes an "a{sv}" of the properties whose names are in `wanted`, or of all properties when it is
// empty; booleans go as "b" variants and strings as "s". The first negative sd-bus result stops
// the writing and is returned without closing the array.
int append_menu_properties(sd_bus_message* m, const MenuProperties& properties, const std::vector<std::string>& wanted) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& [name, value] : properties) {
    if (r < 0) break;
    if (!wanted.empty() && std::ranges::find(wanted, name) == wanted.end()) continue;
    if (const bool* flag = std::get_if<bool>(&value)) {
      r = sd_bus_message_append(m, "{sv}", name, "b", static_cast<int>(*flag));
    } else {
      r = sd_bus_message_append(m, "{sv}", name, "s", std::get<std::string>(value).c_str());
    }
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// The names of an "as" argument; an empty list asks for every property.
int read_names(sd_bus_message* m, std::vector<std::string>& names) {
  // sd-bus allocates the array and each string; they are copied and then freed here.
  char** strv = nullptr;
  const int r = sd_bus_message_read_strv(m, &strv);
  for (char** s = strv; s != nullptr && *s != nullptr; ++s) {
    names.emplace_back(*s);
    std::free(*s);
  }
  std::free(strv);
  return r;
}

int read_ids(sd_bus_message* m, std::vector<std::int32_t>& ids) {
  const void* data = nullptr;
  std::size_t size = 0;
  // The array is read in place from the message, and its size is in bytes: 12 bytes give 3 ids. An
  // empty array leaves `ids` untouched.
  const int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r >= 0 && size > 0) {
    ids.resize(size / sizeof(std::int32_t));
    std::memcpy(ids.data(), data, ids.size() * sizeof(std::int32_t));
  }
  return r;
}

// Sets an InvalidArgs error naming the id and returns its negative code, which a handler passes
// back so the caller gets that error as its reply.
int unknown_item(sd_bus_error* error, std::int32_t id) {
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Unknown menu item %d", id);
}

}  // namespace

// The bus side of the icon: the exported objects, the registration with the
// watcher and the thread that serves the bus. Only that thread touches the bus
// once it runs; other threads hand it changes through `pending_` and wake it.
class SniTray::Item : public std::enable_shared_from_this<SniTray::Item> {
 public:
  // The pixmap is converted once here. Example: pid 4242 gives the name
  // "org.kde.StatusNotifierItem-4242-1".
  Item(BusHandle bus, const SniTrayOptions& options, std::shared_ptr<TrayIcon> icon)
      : bus_(std::move(bus)),
        options_(options),
        icon_(std::move(icon)),
        pixmap_(argb_pixmap(icon_->spec())),
        bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {}
  ~Item() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // Needs the Item to be owned by a shared_ptr, for weak_from_this and shared_from_this. The
  // eventfd is made first because wake() and the serving loop use it. Both objects are exported
  // with `this` as userdata, and the watcher match is added before the name is asked for. The name
  // request and the registration are asynchronous and carried out by the bus thread. The change
  // callbacks hold a weak pointer so the icon does not keep the Item alive, while the thread holds
  // a strong one until serve returns.
  Status start() {
    sd_bus* bus = bus_.get();
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return fail("Failed to start the tray icon: ", std::strerror(errno));
    int r = sd_bus_add_object_vtable(bus, nullptr, kItemPath, kItemInterface, kItemVtable, this);
    if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, kMenuPath, kMenuInterface, kMenuVtable, this);
    // A watcher that starts later is told about the item as it appears.
    if (r >= 0) {
      r = sd_bus_add_match_async(bus, nullptr,
                                 "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                 "arg0='org.kde.StatusNotifierWatcher'",
                                 &Item::on_watcher_owner, nullptr, this);
    }
    if (r >= 0) r = sd_bus_request_name_async(bus, nullptr, bus_name_.c_str(), 0, &Item::on_name, this);
    if (r < 0) return fail("Failed to publish the tray icon: ", std::strerror(-r));

    std::weak_ptr<Item> weak = weak_from_this();
    icon_->on_change([weak] {
      if (auto self = weak.lock()) self->mark_changed(0);
    });
    const auto& menu = icon_->spec().menu;
    for (std::size_t i = 0; i < menu.size(); ++i) {
      // Entry i of the menu reports its changes under id i + 1, matching the dbusmenu ids.
      menu[i]->on_change([weak, id = static_cast<std::int32_t>(i + 1)] {
        if (auto self = weak.lock()) self->mark_changed(id);
      });
    }
    thread_ = std::thread([self = shared_from_this()] { self->serve(); });
    return ok();
  }

  // Ends the bus thread; from the bus thread itself (a handler dropping the
  // last tray) the thread ends after the current message.
  void stop() {
    // The flag is set before the wake so the loop sees it when poll returns.
    stopping_ = true;
    wake();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself, so it is left to finish the current message and leave its
      // loop.
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  // 0: the tooltip changed; otherwise the menu entry with that id.
  void mark_changed(std::int32_t what) {
    {
      std::lock_guard lock(pending_mu_);
      pending_.insert(what);
    }
    wake();
  }
  void wake() {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes the fd readable; the write's result is not
    // checked, and before start() there is no fd, so nothing happens.
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  }

  void serve() {
    sd_bus* bus = bus_.get();
    while (!stopping_) {
      int r = 0;
      // Handles every queued message until sd_bus_process reports no more work (0), checking the
      // stop flag between messages; a negative result ends the thread.
      while (!stopping_ && (r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (r < 0) {
        log::warn(kSniTarget, "The tray icon lost the session bus: {}", std::strerror(-r));
        return;
      }
      // Changes are published after the queue is drained and before sleeping, so a wake from
      // mark_changed is followed by the signal.
      publish_changes();
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                       {wake_fd_, POLLIN, 0}};
      // Sleeps until the bus has input or output to handle, the eventfd is written, or a pending
      // call's deadline comes; a poll failure other than an interrupted call ends the thread.
      if (::poll(fds, 2, poll_timeout()) < 0 && errno != EINTR) return;
      // Reading the eventfd resets its counter to 0, so the next poll sleeps again.
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
    }
  }

  // Milliseconds until the bus's next deadline (a call's time-out), or -1.
  int poll_timeout() {
    std::uint64_t until = 0;
    // No deadline (UINT64_MAX) waits without limit. The deadline is in microseconds of the
    // monotonic clock and is compared with steady_clock's; the gap is rounded up to whole
    // milliseconds and capped at a minute, so 1500 µs left gives 2 ms.
    if (sd_bus_get_timeout(bus_.get(), &until) < 0 || until == UINT64_MAX) return -1;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    if (until <= static_cast<std::uint64_t>(now)) return 0;
    return static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
  }

  void publish_changes() {
    std::set<std::int32_t> changed;
    {
      std::lock_guard lock(pending_mu_);
      // The pending set is swapped out under the lock and the signals are built outside it, so
      // callers of mark_changed are not held up by bus work.
      changed.swap(pending_);
    }
    // Id 0 stands for the tooltip and goes out as NewToolTip without arguments; only menu ids stay
    // in the set.
    if (changed.erase(0) > 0) (void)sd_bus_emit_signal(bus_.get(), kItemPath, kItemInterface, "NewToolTip", nullptr);
    if (changed.empty()) return;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_signal(bus_.get(), &raw, kMenuPath, kMenuInterface, "ItemsPropertiesUpdated");
    MessageHandle signal(raw);
    // ItemsPropertiesUpdated carries every property of each changed entry, then an empty list of
    // removed properties.
    if (r >= 0) r = append_entries(raw, changed, {});
    if (r >= 0) r = sd_bus_message_append(raw, "a(ias)", 0u);
    if (r >= 0) r = sd_bus_send(bus_.get(), raw, nullptr);
    if (r < 0) log::warn(kSniTarget, "Failed to update the tray menu: {}", std::strerror(-r));
  }

  // --- registration

  static int on_name(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    // Runs on the bus thread with the RequestName reply. On failure the connection's unique name
    // is used instead; either way service_ is filled before the first registration.
    auto* self = static_cast<Item*>(userdata);
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
      // The unique name serves as well; the watcher finds the item at its usual path.
      log::warn(kSniTarget, "Failed to take the tray icon's bus name: {}", bus_error_text(*error, 0));
      const char* unique = nullptr;
      if (sd_bus_get_unique_name(self->bus_.get(), &unique) >= 0) self->service_ = unique;
    } else {
      self->service_ = self->bus_name_;
    }
    self->register_with_watcher();
    return 0;
  }

  static int on_watcher_owner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Item*>(userdata);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // An empty new owner means the watcher left; a non-empty one means a watcher appeared, and the
    // item registers again. Nothing is sent while service_ is still empty, since on_name registers
    // once it is set.
    if (std::string_view(name) == kWatcherName && *new_owner != '\0' && !self->service_.empty()) {
      self->register_with_watcher();
    }
    return 0;
  }

  void register_with_watcher() {
    // The reply goes to on_registered; a call that cannot even be queued is logged here.
    const int r = sd_bus_call_method_async(bus_.get(), nullptr, kWatcherName, kWatcherPath, kWatcherName,
                                           "RegisterStatusNotifierItem", &Item::on_registered, this, "s",
                                           service_.c_str());
    if (r < 0) log::warn(kSniTarget, "Failed to register the tray icon: {}", std::strerror(-r));
  }

  static int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Item*>(userdata);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error == nullptr) {
      log::debug(kSniTarget, "Tray icon registered with the StatusNotifierWatcher");
    } else if (sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
      // A missing watcher is logged once at info level, while other errors are warned about each
      // time.
      if (!self->told_no_watcher_) {
        log::info(kSniTarget, "No StatusNotifierWatcher on the session bus: the tray icon appears when a tray host starts");
      }
      self->told_no_watcher_ = true;
    } else {
      log::warn(kSniTarget, "Failed to register the tray icon: {}", bus_error_text(*error, 0));
    }
    return 0;
  }

  // --- the item

  void activate(TrayIconEvent::Button button) const {
    // Only the button differs between Activate and SecondaryActivate; the coordinates they carry
    // are not read.
    if (icon_->spec().on_icon_event) icon_->spec().on_icon_event({TrayIconEvent::Kind::Click, button, true});
  }

  static int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
    // One handler serves all item properties by name. IconPixmap is tested before the general
    // Pixmap suffix, and the overlay and attention pixmaps are empty arrays. IconName,
    // OverlayIconName, AttentionIconName and AttentionMovieName fall through to an empty string.
    const auto* self = static_cast<const Item*>(userdata);
    const std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", self->options_.id.c_str());
    if (p == "Title") return sd_bus_message_append(reply, "s", self->options_.title.c_str());
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", static_cast<int>(self->icon_->spec().menu_on_left_click));
    if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    if (p == "ToolTip") {
      // The tooltip is read at each request, with no icon name, no pixmaps, the tip as title and
      // an empty description.
      const std::string tip = self->icon_->tooltip();
      return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0u, tip.c_str(), "");
    }
    if (p == "IconPixmap") return self->append_pixmap(reply);
    if (p.ends_with("Pixmap")) return sd_bus_message_append(reply, "a(iiay)", 0u);
    return sd_bus_message_append(reply, "s", "");  // the icon, overlay and attention names
  }

  int append_pixmap(sd_bus_message* reply) const {
    // An empty array when the image did not convert; otherwise one entry of width, height and
    // bytes.
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    if (r >= 0 && !pixmap_.empty()) {
      const auto& spec = icon_->spec();
      r = sd_bus_message_open_container(reply, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(reply, "ii", spec.icon_width, spec.icon_height);
      if (r >= 0) r = sd_bus_message_append_array(reply, 'y', pixmap_.data(), pixmap_.size());
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
  }

  static int item_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<const Item*>(userdata)->activate(TrayIconEvent::Button::Left);
    return sd_bus_reply_method_return(m, nullptr);
  }
  static int item_secondary_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<const Item*>(userdata)->activate(TrayIconEvent::Button::Middle);
    return sd_bus_reply_method_return(m, nullptr);
  }
  // The host opens the menu itself; scrolling means nothing here.
  static int item_ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, nullptr); }

  // --- the menu: id 0 is the root, entry i of the menu has id i + 1

  bool known(std::int32_t id) const {
    // Ids run from 0 to the menu's size: with 3 entries, 0 to 3 are known, and 4 or -1 are not.
    return id >= 0 && static_cast<std::size_t>(id) <= icon_->spec().menu.size();
  }

  MenuProperties properties_of(std::int32_t id) const {
    // Expects a known id. The root declares a submenu, a separator gives only its type, and any
    // other entry gives its escaped label and enabled flag.
    if (id == 0) return {{"children-display", std::string("submenu")}};
    const MenuItem& item = *icon_->spec().menu[static_cast<std::size_t>(id) - 1];
    if (item.is_separator()) return {{"type", std::string("separator")}};
    return {{"label", menu_label(item.text())}, {"enabled", item.is_enabled()}};
  }

  // Entries with their properties, "a(ia{sv})".
  int append_entries(sd_bus_message* m, const auto& ids, const std::vector<std::string>& wanted) const {
    // Works for any container of ids, either the pending set or a request's vector; each id is
    // written as (id, properties).
    int r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
    for (const std::int32_t id : ids) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "i", id);
      if (r >= 0) r = append_menu_properties(m, properties_of(id), wanted);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
  }

  int append_node(sd_bus_message* m, std::int32_t id, bool children, const std::vector<std::string>& wanted) const {
    // Writes (id, properties, children). Only the root lists children, and only when children are
    // asked for. Each child is a variant holding its own node with an empty child list, so the
    // tree is one level deep. Example: GetLayout(0, -1, []) on two entries gives the root with
    // children 1 and 2.
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = append_menu_properties(m, properties_of(id), wanted);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    const auto count = static_cast<std::int32_t>(icon_->spec().menu.size());
    for (std::int32_t child = 1; children && id == 0 && child <= count && r >= 0; ++child) {
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = append_node(m, child, false, wanted);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r < 0 ? r : sd_bus_message_close_container(m);
  }

  // A click on an enabled entry goes to the menu handler; other events
  // (opened, closed, hovered) change nothing.
  void menu_event(std::int32_t id, std::string_view event) const {
    // Root events and anything but "clicked" are dropped; the id must already be known, as it
    // indexes entry id − 1.
    if (event != "clicked" || id == 0) return;
    const auto& item = icon_->spec().menu[static_cast<std::size_t>(id) - 1];
    if (item->is_separator() || !item->is_enabled()) return;
    if (icon_->spec().on_menu_event) icon_->spec().on_menu_event(item->id());
  }

  static int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    const std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0u);  // IconThemePath
  }

  static int menu_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const auto* self = static_cast<const Item*>(userdata);
    std::int32_t parent = 0, depth = 0;
    std::vector<std::string> wanted;
    // Reads the parent id, the depth and the wanted property names; an unknown parent is an
    // InvalidArgs error. Any non-zero depth, -1 included, lists the root's children.
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r >= 0) r = read_names(m, wanted);
    if (r < 0) return r;
    if (!self->known(parent)) return unknown_item(error, parent);
    sd_bus_message* raw = nullptr;
    // The reply is built by hand for its nested layout. The handle releases it after sending, and
    // a null bus sends it on the request's own bus.
    r = sd_bus_message_new_method_return(m, &raw);
    MessageHandle reply(raw);
    if (r >= 0) r = sd_bus_message_append(raw, "u", kLayoutRevision);
    if (r >= 0) r = self->append_node(raw, parent, depth != 0, wanted);
    return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
  }

  static int menu_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto* self = static_cast<const Item*>(userdata);
    std::vector<std::int32_t> ids;
    std::vector<std::string> wanted;
    int r = read_ids(m, ids);
    if (r >= 0) r = read_names(m, wanted);
    if (r < 0) return r;
    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_return(m, &raw);
    MessageHandle reply(raw);
    // Unknown ids are dropped from the answer rather than failing the call.
    std::erase_if(ids, [self](std::int32_t id) { return !self->known(id); });
    if (r >= 0) r = self->append_entries(raw, ids, wanted);
    return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
  }

  static int menu_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const auto* self = static_cast<const Item*>(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    if (const int r = sd_bus_message_read(m, "is", &id, &name); r < 0) return r;
    if (!self->known(id)) return unknown_item(error, id);
    // The property is found by a linear search of the entry's list; a separator has only "type",
    // so asking it for "label" gives the InvalidArgs error below.
    for (const auto& [key, value] : self->properties_of(id)) {
      if (std::string_view(key) != name) continue;
      if (const bool* flag = std::get_if<bool>(&value)) {
        return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(*flag));
      }
      return sd_bus_reply_method_return(m, "v", "s", std::get<std::string>(value).c_str());
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Menu item %d has no property %s", id, name);
  }

  static int menu_event_call(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const auto* self = static_cast<const Item*>(userdata);
    std::int32_t id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &event);
    // The event's data and timestamp are read past and not used.
    if (r >= 0) r = sd_bus_message_skip(m, "vu");
    if (r < 0) return r;
    if (!self->known(id)) return unknown_item(error, id);
    self->menu_event(id, event);
    return sd_bus_reply_method_return(m, nullptr);
  }

  static int menu_event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto* self = static_cast<const Item*>(userdata);
    std::vector<std::int32_t> unknown;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    // Walks each (id, event, data, timestamp) record until entering the next one returns 0 at the
    // array's end. Known ids are handled in order, and unknown ones are returned in the reply's id
    // list. Example: records for ids 1 and 9 with three entries handle 1 and reply [9].
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
      std::int32_t id = 0;
      const char* event = nullptr;
      r = sd_bus_message_read(m, "is", &id, &event);
      if (r >= 0) r = sd_bus_message_skip(m, "vu");
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r < 0) break;
      if (self->known(id)) {
        self->menu_event(id, event);
      } else {
        unknown.push_back(id);
      }
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    return reply_ids(m, {}, unknown, false);
  }

  static int menu_about_to_show(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", 0);  // the menu is always up to date
  }

  static int menu_about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto* self = static_cast<const Item*>(userdata);
    std::vector<std::int32_t> ids;
    if (const int r = read_ids(m, ids); r < 0) return r;
    // What stays are the unknown ids: the reply says no entry needs an update, then lists them as
    // id errors.
    std::erase_if(ids, [self](std::int32_t id) { return self->known(id); });
    return reply_ids(m, {}, ids, true);
  }

  // A reply of one id list ("ai"), or two ("aiai") when `both`.
  static int reply_ids(sd_bus_message* m, const std::vector<std::int32_t>& first,
                       const std::vector<std::int32_t>& second, bool both) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(m, &raw);
    MessageHandle reply(raw);
    // Sizes are in bytes; an empty vector appends an empty array.
    if (r >= 0 && both) r = sd_bus_message_append_array(raw, 'i', first.data(), first.size() * sizeof(std::int32_t));
    if (r >= 0) r = sd_bus_message_append_array(raw, 'i', second.data(), second.size() * sizeof(std::int32_t));
    return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
  }

  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];

  BusHandle bus_;
  const SniTrayOptions options_;
  const std::shared_ptr<TrayIcon> icon_;
  const std::vector<std::uint8_t> pixmap_;
  // The name the item asks for; the watcher is given it, or the unique name.
  const std::string bus_name_;
  // -1 until start(); wake() does nothing before then.
  int wake_fd_ = -1;
  // Set from other threads and read by the bus thread between messages.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Touched by the bus thread only.
  std::string service_;
  bool told_no_watcher_ = false;

  // Guards pending_, which marks from any thread and the bus thread's publishing both touch.
  std::mutex pending_mu_;
  std::set<std::int32_t> pending_;
};

// ToolTip alone is not marked constant; its changes are announced by NewToolTip instead.
const sd_bus_vtable SniTray::Item::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &Item::item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", &Item::item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", &Item::item_activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", &Item::item_secondary_activate, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", &Item::item_ignore, 0),
    SD_BUS_METHOD("Scroll", "is", "", &Item::item_ignore, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// Every dbusmenu method and property is routed to a static handler that gets the Item through its
// userdata.
const sd_bus_vtable SniTray::Item::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", &Item::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", &Item::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &Item::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", &Item::menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &Item::menu_get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &Item::menu_get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", &Item::menu_get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", &Item::menu_event_call, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &Item::menu_event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", &Item::menu_about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &Item::menu_about_to_show_group, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

SniTray::SniTray(SniTrayOptions options) : options_(std::move(options)) {}

// Stops the bus thread only when an item was started; a tray whose bus could not be reached has
// nothing to stop.
SniTray::~SniTray() {
  if (item_) item_->stop();
}

// Entries are plain objects and creating one always succeeds here; the bus sees them through the
// spec of the icon they are placed in.
Result<std::shared_ptr<MenuItem>> SniTray::create_menu_item(std::string id, std::string text, bool enabled) {
  return std::make_shared<MenuItem>(std::move(id), std::move(text), enabled);
}

Result<std::shared_ptr<MenuItem>> SniTray::create_separator() {
  return std::make_shared<MenuItem>("", "", true, /*separator=*/true);
}

Result<std::shared_ptr<TrayIcon>> SniTray::create_icon(TrayIconSpec spec) {
  std::lock_guard lock(mu_);
  // Only one icon per tray: a second call fails and names the existing icon.
  if (icon_) return fail("The tray shows one icon, and \"" + icon_->id() + "\" exists already");
  // The icon is kept before the bus is tried, so a desktop without a session bus or tray still
  // gets a working icon object, and later calls see that it exists.
  icon_ = std::make_shared<TrayIcon>(std::move(spec));
  auto bus = open_session_bus(options_.bus_address);
  if (!bus) {
    log::warn(kSniTarget, "No tray icon on this desktop: {}", bus.error());
    return icon_;
  }
  // item_ is set only after a successful start, so a failed start leaves it empty.
  auto item = std::make_shared<Item>(std::move(*bus), options_, icon_);
  if (Status started = item->start(); !started) {
    log::warn(kSniTarget, "No tray icon on this desktop: {}", started.error());
    return icon_;
  }
  item_ = std::move(item);
  return icon_;
}

std::shared_ptr<TrayIcon> SniTray::icon_by_id(std::string_view id) {
  std::lock_guard lock(mu_);
  // Null when no icon exists or the id differs.
  return icon_ && icon_->id() == id ? icon_ : nullptr;
}

}  // namespace dikto::platform::linux_backend
