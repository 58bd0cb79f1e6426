/*
 * Stands in for the overlay window. Each of the three setup requests is logged through record and
 * then answered from a scripted flag. The handlers it accepts are kept so that send and
 * fail_process can play window messages and web-view process failures into them. Handlers and the
 * observer are copied out under the mutex and called only after it is released, so they may call
 * back into this object without deadlocking.
 */
#include "platform/sim/sim_overlay_native.hpp"

namespace dikto::platform::sim {

void SimOverlayNative::record(std::string request) {
  std::function<void(std::string_view)> observer;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    observer = observer_;
  }
  // Called outside the lock, so the observer may call requests() or a script setter.
  if (observer) observer(request);
}

bool SimOverlayNative::install_message_handler(MessageHandler handler) {
  // Recorded even when the handler is then refused.
  record("install_message_handler");
  std::lock_guard lock(mu_);
  if (refuse_handler_) return false;
  message_handler_ = std::move(handler);
  return true;
}

bool SimOverlayNative::register_session_notifications() {
  record("register_session_notifications");
  std::lock_guard lock(mu_);
  return !fail_session_;
}

std::optional<WebViewWatchError> SimOverlayNative::watch_process_failures(ProcessFailureHandler handler) {
  record("watch_process_failures");
  std::lock_guard lock(mu_);
  // On a scripted error the handler is not kept, so a later fail_process reaches no one.
  if (watch_error_) return watch_error_;
  failure_handler_ = std::move(handler);
  return std::nullopt;
}

std::vector<std::string> SimOverlayNative::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void SimOverlayNative::on_request(std::function<void(std::string_view request)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

bool SimOverlayNative::send(std::uint32_t message, std::uint64_t wparam) {
  MessageHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = message_handler_;
  }
  // With no handler installed, the message counts as passed on, so this returns true.
  return !handler || handler(message, wparam) == MessageAnswer::PassOn;
}

void SimOverlayNative::fail_process(const WebViewProcessFailure& failure) {
  ProcessFailureHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = failure_handler_;
  }
  if (handler) handler(failure);
}

void SimOverlayNative::refuse_message_handler(bool refuse) {
  std::lock_guard lock(mu_);
  refuse_handler_ = refuse;
}

void SimOverlayNative::fail_session_notifications(bool fail) {
  std::lock_guard lock(mu_);
  fail_session_ = fail;
}

void SimOverlayNative::fail_watch(std::optional<WebViewWatchError> error) {
  std::lock_guard lock(mu_);
  watch_error_ = std::move(error);
}

}  // namespace dikto::platform::sim
