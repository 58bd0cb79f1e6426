#include "platform/tray.hpp"

namespace dikto::platform {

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

Status MenuItem::set_text(std::string text) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(*failure_);
  text_ = std::move(text);
  return ok();
}

Status MenuItem::set_enabled(bool enabled) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(*failure_);
  enabled_ = enabled;
  return ok();
}

void MenuItem::fail_changes(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

TrayIcon::TrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {}

std::string TrayIcon::tooltip() const {
  std::lock_guard lock(mu_);
  return spec_.tooltip;
}

Status TrayIcon::set_tooltip(std::string text) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(*failure_);
  spec_.tooltip = std::move(text);
  return ok();
}

void TrayIcon::fail_changes(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

}  // namespace dikto::platform
