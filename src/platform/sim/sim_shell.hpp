#pragma once
// In-process desktop services for tests: the opener, autostart, the deep-link
// scheme registration and the single-instance service record what they were
// asked and fail on demand; the tray records its icons and lets tests click.
// Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/deep_links.hpp"
#include "platform/opener.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"

namespace dikto::platform::sim {

// A scripted failure shared by the simple services.
class Scripted {
 public:
  // Every later request fails with this text (nullopt: succeeds again).
  void fail_with(std::optional<std::string> error);

 protected:
  Status outcome() const;
  mutable std::mutex mu_;

 private:
  std::optional<std::string> failure_;
};

class SimOpener final : public Opener, public Scripted {
 public:
  Status open(std::string_view target) override;
  std::vector<std::string> opened() const;

 private:
  std::vector<std::string> opened_;
};

class SimAutostart final : public Autostart, public Scripted {
 public:
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;
  // "enable" / "disable", one per request that succeeded.
  std::vector<std::string> requests() const;

 private:
  bool enabled_ = false;
  std::vector<std::string> requests_;
};

class SimDeepLinks final : public DeepLinks, public Scripted {
 public:
  Status register_scheme(std::string_view scheme) override;
  std::vector<std::string> registered() const;

 private:
  std::vector<std::string> registered_;
};

// The first acquire is the primary unless another_running() was called; a
// hand-off is recorded. second_start() plays a later start to the primary.
class SimSingleInstance final : public SingleInstance, public Scripted {
 public:
  Result<InstanceRole> acquire(const SecondStart& own, OnSecondStart on_second) override;
  void another_running();
  void second_start(SecondStart start);
  std::vector<SecondStart> handed_over() const;

 private:
  bool other_ = false;
  OnSecondStart on_second_;
  std::vector<SecondStart> handed_;
};

class SimTray final : public Tray {
 public:
  Result<std::shared_ptr<MenuItem>> create_menu_item(std::string id, std::string text, bool enabled) override;
  Result<std::shared_ptr<MenuItem>> create_separator() override;
  Result<std::shared_ptr<TrayIcon>> create_icon(TrayIconSpec spec) override;
  std::shared_ptr<TrayIcon> icon_by_id(std::string_view id) override;

  // Scripts: the creation of the menu item with this id ("" for separators)
  // or of any icon ("icon") fails with `error`.
  void fail_creation(std::string what, std::string error);
  // The user picks a menu entry of the icon, or acts on the icon.
  void click_menu(std::string_view icon_id, std::string_view item_id);
  void icon_event(std::string_view icon_id, const TrayIconEvent& event);

 private:
  std::optional<std::string> failure_for(const std::string& what) const;
  mutable std::mutex mu_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> icons_;
};

}  // namespace dikto::platform::sim
