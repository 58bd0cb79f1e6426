#pragma once
// The notification-area icon with its menu. Menu entries and the icon are
// records that the tray code changes (texts, enabled flags, the tooltip); the
// tray delivers menu clicks and icon events to the handlers given at creation.
// Backends: platform/sim (records; clicks and icon events injected) and
// platform/linux/sni_tray (an item on the session bus that tray hosts show).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

// A menu entry; a separator has no id.
class MenuItem {
 public:
  MenuItem(std::string id, std::string text, bool enabled, bool separator = false);
  const std::string& id() const { return id_; }
  bool is_separator() const { return separator_; }
  std::string text() const;
  bool is_enabled() const;
  Status set_text(std::string text);
  Status set_enabled(bool enabled);
  // Script: every later change fails with `error` (nullopt: succeeds again).
  void fail_changes(std::optional<std::string> error);
  // Called after each change that altered the text or the enabled flag, on
  // the changing thread and outside the item's lock (a backend showing the
  // item elsewhere listens).
  void on_change(std::function<void()> listener);

 private:
  const std::string id_;
  const bool separator_;
  mutable std::mutex mu_;
  std::string text_;
  bool enabled_;
  std::optional<std::string> failure_;
  std::function<void()> listener_;
};

struct TrayIconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  enum class Button : std::uint8_t { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool button_up = true;
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::vector<std::shared_ptr<MenuItem>> menu;
  bool menu_on_left_click = true;
  std::uint32_t icon_width = 0, icon_height = 0;
  std::span<const std::uint8_t> icon_rgba;
  std::function<void(std::string_view item_id)> on_menu_event;
  std::function<void(const TrayIconEvent& event)> on_icon_event;
};

class TrayIcon {
 public:
  explicit TrayIcon(TrayIconSpec spec);
  const std::string& id() const { return spec_.id; }
  const TrayIconSpec& spec() const { return spec_; }
  std::string tooltip() const;
  Status set_tooltip(std::string text);
  void fail_changes(std::optional<std::string> error);
  // As MenuItem::on_change, for the tooltip.
  void on_change(std::function<void()> listener);

 private:
  TrayIconSpec spec_;
  mutable std::mutex mu_;
  std::optional<std::string> failure_;
  std::function<void()> listener_;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<std::shared_ptr<MenuItem>> create_menu_item(std::string id, std::string text, bool enabled) = 0;
  virtual Result<std::shared_ptr<MenuItem>> create_separator() = 0;
  virtual Result<std::shared_ptr<TrayIcon>> create_icon(TrayIconSpec spec) = 0;
  // The icon created with this id, or null.
  virtual std::shared_ptr<TrayIcon> icon_by_id(std::string_view id) = 0;
};

}  // namespace dikto::platform
