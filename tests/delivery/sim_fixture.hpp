/*
 * Holds the shared fixture and key helpers for the delivery tests. SimDesktopTest builds the
 * keyboard, the desktop on virtual time and its clipboard. It then fills a DeliveryDesktop with a
 * synthesiser factory that counts calls and can fail, the clipboard, the waits, and a counting
 * modifier release. deliver runs inject_text on the async runtime and blocks for its result, while
 * the key helpers spell out the sequences the tests compare against.
 */
#pragma once
// A simulated desktop on virtual time for the delivery tests: an editor
// (notepad.exe) in the foreground, a browser behind it, and the services a
// delivery uses, wired to them.

#include <gtest/gtest.h>

// g++ 12 warns falsely inside Asio when a task's result is a Result<void>.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <memory>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/async/waits.hpp"
#include "delivery/injection.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace dikto::delivery::testing {

using platform::SynthKey;
using platform::WindowHandle;

// The synthesised keys of typed characters and of clicked keys.
inline std::vector<SynthKey> chars(std::u16string_view units) {
  // Each UTF-16 unit gives a press and a release with vk 0 and the Unicode flag, so a character
  // beyond the BMP gives four keys.
  std::vector<SynthKey> out;
  for (char16_t u : units) {
    out.push_back({0, static_cast<std::uint16_t>(u), platform::kSynthUnicode, 0});
    out.push_back({0, static_cast<std::uint16_t>(u), platform::kSynthUnicode | platform::kSynthKeyUp, 0});
  }
  return out;
}
// A key press by virtual-key code with no flags; up adds the key-up flag.
inline SynthKey down(std::uint16_t vk) { return {vk, 0, 0, 0}; }
inline SynthKey up(std::uint16_t vk) { return {vk, 0, platform::kSynthKeyUp, 0}; }
inline std::vector<SynthKey> click(std::uint16_t vk) { return {down(vk), up(vk)}; }
inline std::vector<SynthKey> concat(std::initializer_list<std::vector<SynthKey>> parts) {
  std::vector<SynthKey> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline std::vector<SynthKey> ctrl_v() { return {down(VK_CONTROL), down(VK_V), up(VK_V), up(VK_CONTROL)}; }

class SimDesktopTest : public ::testing::Test {
 protected:
  SimDesktopTest() {
    editor_pid = desktop->add_process("C:\\Windows\\notepad.exe");
    editor = desktop->add_window(editor_pid, {"Notepad", "notes.txt - Notepad"});
    browser = desktop->add_window(desktop->add_process("C:\\Program Files\\Google\\Chrome\\chrome.exe"),
                                  {"Chrome_WidgetWin_1", "Example - Chrome"});
    // The browser is activated before the editor, so the editor ends in front with the browser
    // behind it.
    desktop->activate(browser);
    desktop->activate(editor);
    services.make_synth = [this]() -> Result<std::shared_ptr<platform::KeySynth>> {
      // Counted before the failure check, so synths_made counts failed creations too.
      ++synths_made;
      if (!synth_failure.empty()) return fail(synth_failure);
      return kb->synth();
    };
    services.clipboard = desktop->clipboard_ptr();
    // Waits go to the virtual clock, so delays show up in time.now_ms().
    services.waits = &time;
    services.release_stuck_modifiers = [this] { ++modifier_releases; };
  }

  Status deliver(std::string text, config::FormattingConfig formatting) {
    // Blocks the test thread until the spawned delivery finishes.
    return runtime.spawn_future(inject_text(services, text, formatting)).get();
  }

  static config::FormattingConfig settings(config::InjectionMethod method, std::uint64_t delay = 0,
                                           std::uint32_t attempts = 3, std::uint64_t retry_delay = 100) {
    config::FormattingConfig f;
    f.injection_method = method;
    f.keystroke_delay_ms = delay;
    f.retry_attempts = attempts;
    f.retry_delay_ms = retry_delay;
    return f;
  }

  // time and kb come before desktop, which is created from both.
  async::VirtualTime time;
  std::shared_ptr<platform::sim::SimKeyboard> kb = platform::sim::SimKeyboard::create();
  std::shared_ptr<platform::sim::SimDesktop> desktop = platform::sim::SimDesktop::create(kb, &time);
  platform::sim::SimClipboard& clipboard = desktop->clipboard();
  std::uint32_t editor_pid = 0;
  WindowHandle editor = 0;
  WindowHandle browser = 0;
  DeliveryDesktop services;
  int synths_made = 0;
  int modifier_releases = 0;
  std::string synth_failure;
  // Declared last so it is destroyed first, before the services and desktop its delivery tasks
  // use.
  async::Runtime runtime{async::Runtime::Options{1, 2}};
};

}  // namespace dikto::delivery::testing
