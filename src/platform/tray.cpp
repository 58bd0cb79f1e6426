/*
 * MenuItem and TrayIcon keep their changeable state under their own mutex and send every change
 * through change_field, which checks the scripted failure, skips changes that alter nothing, and
 * calls the change listener only after unlocking. Getters return copies taken under the lock.
 */
#include "platform/tray.hpp"

namespace dikto::platform {
namespace {

// Sets `field` under `mu` unless a failure is scripted; the listener is called
// after the lock is released, and only when the value changed.
template <class T>
Status change_field(std::mutex& mu, const std::optional<std::string>& failure, const std::function<void()>& listener,
                    T& field, T value) {
  // The listener is copied under the lock, so on_change on another thread cannot replace it
  // mid-call, and a listener that reads the item back does not deadlock.
  std::function<void()> notify;
  {
    std::lock_guard lock(mu);
    // A scripted failure leaves the field unchanged.
    if (failure) return fail(*failure);
    // An equal value succeeds without notifying: set_enabled(true) on an enabled item calls no
    // listener.
    if (field == value) return ok();
    field = std::move(value);
    notify = listener;
  }
  if (notify) notify();
  return ok();
}

}  // namespace

MenuItem::MenuItem(std::string id, std::string text, bool enabled, bool separator)
    : id_(std::move(id)), separator_(separator), text_(std::move(text)), enabled_(enabled) {}

std::string MenuItem::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

bool MenuItem::is_enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

Status MenuItem::set_text(std::string text) { return change_field(mu_, failure_, listener_, text_, std::move(text)); }

Status MenuItem::set_enabled(bool enabled) { return change_field(mu_, failure_, listener_, enabled_, enabled); }

void MenuItem::fail_changes(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

void MenuItem::on_change(std::function<void()> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

TrayIcon::TrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {}

std::string TrayIcon::tooltip() const {
  std::lock_guard lock(mu_);
  return spec_.tooltip;
}

Status TrayIcon::set_tooltip(std::string text) {
  return change_field(mu_, failure_, listener_, spec_.tooltip, std::move(text));
}

void TrayIcon::fail_changes(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

void TrayIcon::on_change(std::function<void()> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

}  // namespace dikto::platform
