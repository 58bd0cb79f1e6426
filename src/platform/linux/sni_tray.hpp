#pragma once
// The tray icon on a Linux desktop: a StatusNotifierItem on the session bus
// (icon, tooltip, activation) whose menu is exported as com.canonical.dbusmenu,
// through sd-bus. The item registers with the tray host's
// org.kde.StatusNotifierWatcher; when there is none it says so once in the log
// and registers as soon as a watcher starts. Without a session bus the icon
// and its menu stay records, as with the in-process tray, and the program runs
// on. Changes of texts, enabled flags and the tooltip reach the host at once.
// The icon's handlers run on the tray's own bus thread. One icon per tray.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/tray.hpp"

namespace dikto::platform::linux_backend {

struct SniTrayOptions {
  std::string id = "dikto";     // the item's Id, stable across runs
  std::string title = "Dikto";  // the item's Title
  // The bus to use (tests); none: the session bus of $DBUS_SESSION_BUS_ADDRESS.
  std::optional<std::string> bus_address;
};

class SniTray final : public Tray {
 public:
  explicit SniTray(SniTrayOptions options);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  Result<std::shared_ptr<MenuItem>> create_menu_item(std::string id, std::string text, bool enabled) override;
  Result<std::shared_ptr<MenuItem>> create_separator() override;
  // The icon, shown on the session bus when it can be reached (a failure to
  // reach it is logged, not returned). A second icon is refused.
  Result<std::shared_ptr<TrayIcon>> create_icon(TrayIconSpec spec) override;
  std::shared_ptr<TrayIcon> icon_by_id(std::string_view id) override;

 private:
  class Item;
  const SniTrayOptions options_;
  std::mutex mu_;
  std::shared_ptr<TrayIcon> icon_;
  std::shared_ptr<Item> item_;
};

}  // namespace dikto::platform::linux_backend
