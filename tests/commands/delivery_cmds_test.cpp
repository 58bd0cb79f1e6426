// The text delivery and context commands through the bridge.

#include <gtest/gtest.h>

#include "config/store.hpp"
#include "harness.hpp"

namespace dikto::commands::testing {
namespace {

TEST(DeliveryCommands, CopyTexts) {
  Harness h;
  auto& clipboard = h.t.desktop->clipboard();
  EXPECT_EQ(h.call("copy_to_clipboard", R"({"text":"caf\u00e9"})"), ok("null"));
  EXPECT_EQ(clipboard.content().text, "caf\xC3\xA9");
  EXPECT_EQ(h.call("copy_to_clipboard", "{}").ok, false);
  clipboard.fail_next(platform::sim::SimClipboard::Op::SetText, "held by another program");
  EXPECT_EQ(h.call("copy_to_clipboard", R"({"text":"x"})"),
            error("Failed to copy to clipboard: held by another program"));

  EXPECT_EQ(h.call("copy_last_transcription"), ok("false"));  // no history yet
  EXPECT_EQ(clipboard.content().text, "caf\xC3\xA9");
}

TEST(DeliveryCommands, ContextPreviewsOfTheActiveMode) {
  Harness h;
  EXPECT_EQ(h.call("context_platform_support"),
            ok(R"({"readApp":"partial","readClipboard":"supported","readSelection":"partial",)"
               R"("includeSystemInfo":"supported","readAppTiming":"Read when you finish speaking",)"
               R"("readClipboardTiming":"Read when you start speaking",)"
               R"("readSelectionTiming":"Read when you start speaking",)"
               R"("includeSystemInfoTiming":"Read when you finish speaking",)"
               R"("selectionPlatformNote":"Unavailable in terminals or administrator windows.",)"
               R"("appContentDepthNote":"Some apps share only the window title."})"));

  auto& desktop = *h.t.desktop;
  const auto editor = desktop.add_window(desktop.add_process("/usr/bin/gedit"), {"Gedit", "notes.txt"});
  desktop.activate(editor);
  desktop.clipboard().put_text("  copied words  ");
  {
    auto store = h.t.state->config->lock_blocking();
    auto& settings = store->config;
    config::DictationMode mode;
    mode.id = "context";
    mode.name = "Context";
    mode.improve_enabled = true;
    mode.context = {true, true, std::nullopt, true, false, false};
    settings.modes.push_back(mode);
    settings.active_mode_id = "context";
  }
  EXPECT_EQ(h.call("get_context_previews"),
            ok(R"({"appLabel":"gedit )" "\xE2\x80\x94" R"( notes.txt","clipboardPreview":"copied words",)"
               R"("selectionPreview":null})"));
}

}  // namespace
}  // namespace dikto::commands::testing
