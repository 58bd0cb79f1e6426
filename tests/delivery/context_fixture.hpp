#pragma once
// A simulated desktop with an accessibility tree, on virtual time: an editor
// (notepad.exe) in the foreground, this test program as "this program", and
// the context services wired to them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/own_exe.hpp"
#include "core/async/waits.hpp"
#include "delivery/context_capture.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_ui_tree.hpp"

namespace dikto::delivery::testing {

using platform::UiElement;
using platform::WindowHandle;
using platform::sim::SimUiTree;
using Node = SimUiTree::Node;
using Call = SimUiTree::Call;

class ContextDesktopTest : public ::testing::Test {
 protected:
  ContextDesktopTest() {
    editor_pid = desktop->add_process("C:\\Windows\\notepad.exe");
    editor = desktop->add_window(editor_pid, {"Notepad", "notes.txt - Notepad"});
    desktop->activate(editor);
  }

  // A text pattern with this document.
  static SimUiTree::Text doc(std::string text) {
    SimUiTree::Text t;
    t.document = std::move(text);
    return t;
  }

  std::shared_ptr<async::VirtualTime> time = std::make_shared<async::VirtualTime>(1000);
  std::shared_ptr<platform::sim::SimKeyboard> kb = platform::sim::SimKeyboard::create();
  std::shared_ptr<platform::sim::SimDesktop> desktop =
      platform::sim::SimDesktop::create(kb, time.get(), "/opt/dikto/" + config::privacy::OWN_EXE_NAME());
  std::shared_ptr<SimUiTree> tree = SimUiTree::create(time);
  time::FixedClock clock{time::Instant{1741000000, 0}, 19800, "Asia/Kolkata"};
  ContextDesktop services{tree->factory(), desktop, desktop->clipboard_ptr(), time, &clock};
  std::uint32_t editor_pid = 0;
  WindowHandle editor = 0;
};

}  // namespace dikto::delivery::testing
