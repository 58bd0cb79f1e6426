#pragma once
// The background task that lets the active mode follow the application in
// front. Every 450 ms one pass looks at the foreground application:
//  - while a dictation runs it only notes a sensitive application in front
//    (`target_is_sensitive` may be raised then, never lowered: leaving a
//    sensitive application mid-dictation must not send that dictation to a
//    cloud engine);
//  - when idle it shows the sensitive-application notice on entering one,
//    switches to the mode whose rule matches the application (toast
//    "Mode: "), else asks the maker's decision service what kind of
//    application it is (toast "Switched: "; the switch holds while that
//    application stays in front), and returns to the user's own mode once the
//    application that triggered a switch is left (toast "Restored: ").
// The settings lock is only ever tried, never waited for, and never held
// across the decision request. A failed save changes nothing, so the next
// pass tries again.
//
//   AutoActivationPass pass(services);
//   co_await pass.run(state);          // one pass (tests call it alone)
//   runtime.spawn(mode_auto_activation(app, services));   // for the process's life

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "config/effective.hpp"
#include "core/async/waits.hpp"
#include "modes/auto_activate_rules.hpp"
#include "modes/auto_activation_plan.hpp"
#include "modes/decision/typesafe.hpp"
#include "platform/window_host.hpp"

namespace dikto::async {
class Runtime;
}
namespace dikto::state {
struct AppState;
}

namespace dikto::modes {

// Asks the decision service the application-class questions; the reply body
// or an error text.
using AppClassQuestion = std::function<boost::asio::awaitable<std::expected<std::string, std::string>>(
    decision::typesafe::DecideTarget target, std::string app_label, std::string window_title)>;

struct AutoActivationServices {
  // The pauses between passes, and the clock of the foreground and address caches.
  std::shared_ptr<async::Waits> waits = async::shared_real_waits();
  // Whether a mode's speech recognition can run.
  config::ModeReadiness voice_ready;
  // Whether some local speech model is installed with its runtime.
  std::function<bool()> local_model_ready;
  AppClassQuestion ask_app_class;
};

// Whether a mode's speech recognition can run, local models looked for in
// `data_dir`.
config::ModeReadiness mode_voice_ready(const std::filesystem::path& data_dir);

// The real services: local models looked for in `data_dir`, decisions over
// the shared decision client on `runtime`.
std::shared_ptr<const AutoActivationServices> default_auto_activation_services(async::Runtime& runtime,
                                                                               const std::filesystem::path& data_dir);

// One pass and what the passes remember between them.
class AutoActivationPass {
 public:
  explicit AutoActivationPass(std::shared_ptr<const AutoActivationServices> services)
      : services_(std::move(services)) {}

  boost::asio::awaitable<void> run(state::AppState& state);

 private:
  struct Held;
  boost::asio::awaitable<void> foreground_step(state::AppState& state, bool sensitive);
  boost::asio::awaitable<void> class_step(state::AppState& state, config::AppConfig settings, std::string process_name,
                                          std::string window_title, bool sensitive);
  void switch_mode(state::AppState& state, Held& held, const std::string& mode_id, ModeSwitchKind kind,
                   const std::string& process_name);

  std::shared_ptr<const AutoActivationServices> services_;
  RulePatterns patterns_;
  bool previous_sensitive_ = false;
  std::optional<std::pair<std::string, std::string>> last_decided_app_;
  AutoActivationMemory memory_;
};

// The task: a pass every 450 ms, the first 450 ms after start, for as long as
// the application's runtime runs.
boost::asio::awaitable<void> mode_auto_activation(platform::AppHandle app,
                                                  std::shared_ptr<const AutoActivationServices> services);

// After the user chose `mode_id` by hand (settings saved, lock released):
// automatic switching stays in force only when the application in front has a
// rule for exactly that mode, so leaving it returns to the user's mode. No
// application in front: cleared. Settings busy: nothing changes.
boost::asio::awaitable<void> reconcile_auto_activate_after_manual_change(state::AppState& state, std::string mode_id,
                                                                         std::shared_ptr<async::Waits> waits);

}  // namespace dikto::modes
