/*
 * Implements the simple desktop services on top of Scripted, whose single failure text decides
 * every request's outcome, and a tray that builds menu items and icons and keeps the icons by id
 * so tests can click them. Each request takes the service's mutex and then asks outcome(). A
 * failed request returns before recording or changing anything. Callbacks for second starts, menu
 * picks and icon events are copied or looked up under the lock and invoked after it is dropped, so
 * they can call back into the same service.
 */
#include "platform/sim/sim_shell.hpp"

namespace dikto::platform::sim {

void Scripted::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

Status Scripted::outcome() const {
  // Reads failure_ without locking. Callers must already hold mu_, and locking here would
  // deadlock, since the mutex is not recursive.
  if (failure_) return fail(*failure_);
  return ok();
}

Status SimOpener::open(std::string_view target) {
  std::lock_guard lock(mu_);
  if (Status s = outcome(); !s) return s;
  opened_.emplace_back(target);
  return ok();
}

std::vector<std::string> SimOpener::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

Status SimAutostart::enable() {
  std::lock_guard lock(mu_);
  if (Status s = outcome(); !s) return s;
  enabled_ = true;
  // A repeated enable is recorded each time, even when already enabled.
  requests_.emplace_back("enable");
  return ok();
}

Status SimAutostart::disable() {
  std::lock_guard lock(mu_);
  if (Status s = outcome(); !s) return s;
  enabled_ = false;
  requests_.emplace_back("disable");
  return ok();
}

Result<bool> SimAutostart::is_enabled() {
  std::lock_guard lock(mu_);
  // The failure's error is moved into the Result<bool> as its unexpected value.
  if (Status s = outcome(); !s) return std::unexpected(s.error());
  return enabled_;
}

std::vector<std::string> SimAutostart::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

Status SimDeepLinks::register_scheme(std::string_view scheme) {
  std::lock_guard lock(mu_);
  if (Status s = outcome(); !s) return s;
  registered_.emplace_back(scheme);
  return ok();
}

std::vector<std::string> SimDeepLinks::registered() const {
  std::lock_guard lock(mu_);
  return registered_;
}

Result<InstanceRole> SimSingleInstance::acquire(const SecondStart& own, OnSecondStart on_second) {
  std::lock_guard lock(mu_);
  if (Status s = outcome(); !s) return std::unexpected(s.error());
  // When another instance runs, only this start is recorded. The callback is not kept, so
  // second_start later delivers nothing.
  if (other_) {
    handed_.push_back(own);
    return InstanceRole::HandedOver;
  }
  // A later successful acquire replaces the stored callback.
  on_second_ = std::move(on_second);
  return InstanceRole::Primary;
}

void SimSingleInstance::another_running() {
  std::lock_guard lock(mu_);
  other_ = true;
}

void SimSingleInstance::second_start(SecondStart start) {
  OnSecondStart deliver;
  {
    std::lock_guard lock(mu_);
    deliver = on_second_;
  }
  // Invoked outside the lock. Before any primary acquire, the start is dropped.
  if (deliver) deliver(std::move(start));
}

std::vector<SecondStart> SimSingleInstance::handed_over() const {
  std::lock_guard lock(mu_);
  return handed_;
}

// The caller holds mu_.
std::optional<std::string> SimTray::failure_for(const std::string& what) const {
  const auto it = failures_.find(what);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

Result<std::shared_ptr<MenuItem>> SimTray::create_menu_item(std::string id, std::string text, bool enabled) {
  std::lock_guard lock(mu_);
  // Menu ids share one failure map with "icon" and "", so a menu item with either id fails with
  // that script too.
  if (auto error = failure_for(id)) return fail(*error);
  return std::make_shared<MenuItem>(std::move(id), std::move(text), enabled);
}

Result<std::shared_ptr<MenuItem>> SimTray::create_separator() {
  std::lock_guard lock(mu_);
  if (auto error = failure_for("")) return fail(*error);
  return std::make_shared<MenuItem>("", "", true, /*separator=*/true);
}

Result<std::shared_ptr<TrayIcon>> SimTray::create_icon(TrayIconSpec spec) {
  std::lock_guard lock(mu_);
  if (auto error = failure_for("icon")) return fail(*error);
  auto icon = std::make_shared<TrayIcon>(std::move(spec));
  // An icon with the same id replaces the earlier one in the lookup.
  icons_[icon->id()] = icon;
  return icon;
}

std::shared_ptr<TrayIcon> SimTray::icon_by_id(std::string_view id) {
  std::lock_guard lock(mu_);
  const auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

void SimTray::fail_creation(std::string what, std::string error) {
  std::lock_guard lock(mu_);
  failures_[std::move(what)] = std::move(error);
}

void SimTray::click_menu(std::string_view icon_id, std::string_view item_id) {
  auto icon = icon_by_id(icon_id);
  // icon_by_id has already released the lock, so the callback may create items or look up icons.
  if (icon && icon->spec().on_menu_event) icon->spec().on_menu_event(item_id);
}

void SimTray::icon_event(std::string_view icon_id, const TrayIconEvent& event) {
  auto icon = icon_by_id(icon_id);
  if (icon && icon->spec().on_icon_event) icon->spec().on_icon_event(event);
}

}  // namespace dikto::platform::sim
