#pragma once
// A private desktop for tests of the accessibility tree: an X server and a
// D-Bus session bus whose accessibility bus starts when first asked for.
// A process reaches one accessibility bus in its life, so the test program
// has one such desktop, started on first use and ended when it exits. While
// a test is inside it, the environment points this process and its children
// at it; leave() puts the environment back.
//
//   auto& session = AccessibilitySession::shared();
//   if (auto why = session.enter()) GTEST_SKIP() << *why;
//   ...
//   session.leave();  // in TearDown

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/private_bus.hpp"
#include "support/xvfb.hpp"

namespace dikto::testing {

class AccessibilitySession {
 public:
  static AccessibilitySession& shared() {
    static AccessibilitySession session;
    return session;
  }
  AccessibilitySession(const AccessibilitySession&) = delete;
  AccessibilitySession& operator=(const AccessibilitySession&) = delete;
  ~AccessibilitySession() {
    bus_.reset();  // its children first, while the server still runs
    xvfb_.reset();
    leave();
  }

  // Points the environment at the desktop, starting it the first time; the
  // reason to skip when it could not start.
  std::optional<std::string> enter() {
    if (!started_) {
      started_ = true;
      failure_ = start();
    } else if (!failure_) {
      point_environment();
    }
    return failure_;
  }
  void leave() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    saved_.clear();
  }

  const std::string& display() const { return xvfb_->display(); }
  PrivateBus& bus() { return *bus_; }

 private:
  AccessibilitySession() = default;

  std::optional<std::string> start() {
    bool have_launcher = false;
    for (const char* launcher : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
      have_launcher = have_launcher || std::filesystem::exists(launcher);
    }
    if (!have_launcher) return "at-spi2-core (the accessibility bus) is not installed";
    auto xvfb = Xvfb::start();
    if (!xvfb) return "No private X server: " + xvfb.error();
    xvfb_.emplace(std::move(*xvfb));
    // The bus daemon starts the accessibility bus with the environment it has.
    point_environment();
    bus_.emplace();
    if (auto why = bus_->start()) return why;
    point_environment();
    if (test_audio::run({"/usr/bin/python3", "-c",
                         "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"}) != 0) {
      return "GTK 3 for Python (gir1.2-gtk-3.0, python3-gi) is not installed";
    }
    return std::nullopt;
  }

  void point_environment() {
    set("DISPLAY", xvfb_->display());
    set("GSETTINGS_BACKEND", "memory");
    set("AT_SPI_BUS_ADDRESS", std::nullopt);
    set("NO_AT_BRIDGE", std::nullopt);
    if (bus_ && !bus_->address().empty()) set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  bool started_ = false;
  std::optional<std::string> failure_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::optional<Xvfb> xvfb_;
  std::optional<PrivateBus> bus_;
};

}  // namespace dikto::testing
