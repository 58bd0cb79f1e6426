#pragma once
// An overlay window with a Win32 handle, in process: tests send it any
// message and make its web view's processes fail, and read what was asked of
// it. Each request can be scripted to fail.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/overlay_native.hpp"

namespace dikto::platform::sim {

class SimOverlayNative final : public OverlayNative {
 public:
  bool install_message_handler(MessageHandler handler) override;
  bool register_session_notifications() override;
  std::optional<WebViewWatchError> watch_process_failures(ProcessFailureHandler handler) override;

  // The requests so far, in order: "install_message_handler",
  // "register_session_notifications", "watch_process_failures".
  std::vector<std::string> requests() const;
  // Called with each request's name as it is made.
  void on_request(std::function<void(std::string_view request)> observer);

  // The window receives a message: the installed handler sees it first.
  // Returns whether it went on to the window's own procedure (true as well
  // when no handler is installed).
  bool send(std::uint32_t message, std::uint64_t wparam);
  // A process of the web view fails: the subscribed handler hears of it.
  void fail_process(const WebViewProcessFailure& failure);

  // Scripts.
  void refuse_message_handler(bool refuse);
  void fail_session_notifications(bool fail);
  void fail_watch(std::optional<WebViewWatchError> error);

 private:
  mutable std::mutex mu_;
  void record(std::string request);

  std::vector<std::string> requests_;
  MessageHandler message_handler_;
  ProcessFailureHandler failure_handler_;
  bool refuse_handler_ = false;
  bool fail_session_ = false;
  std::optional<WebViewWatchError> watch_error_;
  std::function<void(std::string_view)> observer_;
};

}  // namespace dikto::platform::sim
