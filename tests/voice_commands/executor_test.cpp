/*
 * Checks what run_voice_command does for each kind of action through ExecutorFixture. For each
 * case it checks the returned outcome, the address the opener receives, the overlay status,
 * notifications, clipboard text and the keys reaching the focused window. Table cases share one
 * fixture, so the opener and overlay lists accumulate and each case checks the last entry. The key
 * test clears the logs before each case instead.
 */
#include "voice_commands/executor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "delivery/synthesizer.hpp"
#include "voice_commands/executor_fixture.hpp"

namespace dikto::voice_commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::command_of;

class Executor : public testing::ExecutorFixture {};

TEST_F(Executor, DeliveryModeResolvesThroughTheSettings) {
  using M = config::CommandDeliveryMode;
  // Columns are the command's own mode, the global default and the result. A command's own mode
  // wins unless it inherits. An inheriting command takes the global default, and when that
  // inherits too the result is instant_insert, as in the first row.
  const std::tuple<M, M, M> cases[] = {
      {M::inherit_global, M::inherit_global, M::instant_insert},
      {M::inherit_global, M::instant_insert, M::instant_insert},
      {M::inherit_global, M::silent, M::silent},
      {M::review_window, M::silent, M::review_window},
  };
  for (const auto& [own, global, effective] : cases) {
    config::VoiceCommandItem c = command_of(config::PunctuationAction{});
    c.delivery = own;
    settings.command_default_delivery = global;
    EXPECT_EQ(effective_delivery(c, settings), effective);
  }
}

TEST_F(Executor, SearchesOpenTheirAddressAndConfirmWithTheQuery) {
  // The engine used when an action names none and no template applies.
  settings.voice_capture_search_engine = config::VoiceCaptureSearchEngine::duckduckgo;
  struct Case {
    const char* name;
    config::SearchAction action;
    std::string trigger;
    std::string payload;
    std::optional<std::string> selection;
    std::string opened;
    std::string status;
  };
  const std::string sixty(60, 'q');
  // Payloads are trimmed. A blank template falls back to the engine, engine names ignore case and
  // spaces, "site" takes the site from the trigger, and an empty payload uses the selection. A
  // template percent-encodes the value (a&b becomes a%26b) while the status shows it as spoken. A
  // 60-character query stays whole in the address but is cut to 47 characters plus "..." in the
  // status.
  const Case cases[] = {
      {"engine", {}, "search", " cats ", {}, "https://duckduckgo.com/?q=cats", "Search opened: cats"},
      // Chosen by the decision step: the content cut from the whole text.
      {"decision", {}, "", "um search the web for bread recipes", {}, "https://duckduckgo.com/?q=bread+recipes",
       "Search opened: bread recipes"},
      {"blank template", {.url_template = "   "}, "s", "cats", {}, "https://duckduckgo.com/?q=cats",
       "Search opened: cats"},
      {"bing in capitals", {.engine = " BING "}, "s", "cats", {}, "https://www.bing.com/search?q=cats",
       "Search opened: cats"},
      {"site by trigger", {.engine = "site"}, "YouTube search", "lofi", {},
       "https://www.youtube.com/results?search_query=lofi", "Search opened: lofi"},
      {"selection", {.engine = "google"}, "s", "", "the selection", "https://www.google.com/search?q=the+selection",
       "Search opened: the selection"},
      {"template", {.url_template = "https://example.com/find?q={speech}"}, "s", "a&b", {},
       "https://example.com/find?q=a%26b", "Search opened: a&b"},
      {"long", {}, "s", sixty, {}, "https://duckduckgo.com/?q=" + sixty, "Search opened: " + sixty.substr(0, 47) + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(command_of(c.action), c.trigger, c.payload, {.selection = c.selection});
    EXPECT_EQ(result, VoiceCommandOutcome(outcome::Done{c.status, std::nullopt}));
    ASSERT_FALSE(opener->opened().empty());
    EXPECT_EQ(opener->opened().back(), c.opened);
    EXPECT_EQ(overlay->statuses().back(), c.status);
  }
}

TEST_F(Executor, AnEmptySearchFailsAndNotifiesOnlyWhenErrorsAreShown) {
  // The same blank search runs twice and fails with the same message both times. Only the run with
  // show_errors set notifies, so exactly one notification exists, and neither run opens anything
  // or shows a status.
  for (bool show : {false, true}) {
    settings.notifications.show_errors = show;
    auto result = run(command_of(config::SearchAction{}), "search", "  ", {.selection = "  "});
    EXPECT_EQ(result, VoiceCommandOutcome(outcome::Failed{"Say a search phrase followed by what you want to look up."}));
  }
  ASSERT_EQ(notifier->shown().size(), 1U);
  EXPECT_EQ(notifier->shown()[0].body, "Say a search phrase followed by what you want to look up.");
  EXPECT_THAT(opener->opened(), IsEmpty());
  EXPECT_THAT(overlay->statuses(), IsEmpty());
}

TEST_F(Executor, LinksClipboardAndPunctuation) {
  struct Case {
    const char* name;
    config::CommandActionSpec action;
    std::string payload;
    std::optional<std::string> selection;
    VoiceCommandOutcome outcome;
  };
  // Only the two accepted links reach the opener; the refused one is never opened. A copy with an
  // empty payload takes the selection.
  const Case cases[] = {
      {"link", config::OpenUrlAction{}, "Example.com.", {}, outcome::Done{"Link opened: https://example.com/", {}}},
      {"link template", config::OpenUrlAction{.url_template = "example.org/{speech}"}, "a b", {},
       outcome::Done{"Link opened: https://example.org/a%20b", {}}},
      {"not a link", config::OpenUrlAction{}, "javascript:alert(1)", {}, outcome::Failed{"That link is not allowed."}},
      {"copy", config::ClipboardAction{}, "copy me", {}, outcome::Done{"Copied: copy me", {}}},
      {"copy selection", config::ClipboardAction{}, "", "selected", outcome::Done{"Copied: selected", {}}},
      {"copy nothing", config::ClipboardAction{}, "", {}, outcome::Failed{"Say \"copy this\" followed by the text."}},
      {"punctuation", config::PunctuationAction{}, "", {}, outcome::Done{"Mine: active", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(command_of(c.action), "do it", c.payload, {.selection = c.selection}), c.outcome);
  }
  EXPECT_THAT(opener->opened(), ElementsAre("https://example.com/", "https://example.org/a%20b"));
  // "copy me" was copied first, so finding "selected" shows that the later copy replaced it.
  EXPECT_EQ(app.desktop->clipboard().text().value_or(""), "selected");
}

TEST_F(Executor, KeysReachTheFocusedWindow) {
  using delivery::VK_BACK, delivery::VK_CONTROL, delivery::VK_RETURN, delivery::VK_Z;
  auto down = [](std::uint16_t vk) { return "+" + std::to_string(vk); };
  auto up = [](std::uint16_t vk) { return "-" + std::to_string(vk); };
  struct Case {
    const char* key;
    VoiceCommandOutcome outcome;
    std::vector<std::string> keys;
  };
  // Key names ignore case and surrounding spaces. TAB is inserted as text, not pressed. Ctrl+Z
  // presses Ctrl, presses and releases Z, then releases Ctrl. return and delete press Return and
  // Backspace, and inline_edit reports sent without any key.
  const Case cases[] = {
      {" TAB ", outcome::Insert{"\t", "Mine: sent", false, {}}, {}},
      {"Ctrl+Z", outcome::Done{"Mine: sent", {}}, {down(VK_CONTROL), down(VK_Z), up(VK_Z), up(VK_CONTROL)}},
      {"return", outcome::Done{"Mine: sent", {}}, {down(VK_RETURN), up(VK_RETURN)}},
      {"delete", outcome::Done{"Mine: sent", {}}, {down(VK_BACK), up(VK_BACK)}},
      {"inline_edit", outcome::Done{"Mine: sent", {}}, {}},
      // A key the executor does not know sends nothing (Return could submit).
      {"f5", outcome::Failed{"Unknown key for a voice command: f5"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Clearing the logs lets each case see only its own keys.
    desktop->clear_logs();
    EXPECT_EQ(run(command_of(config::KeyPressAction{c.key}), "do it", ""), c.outcome);
    EXPECT_EQ(keys_received(), c.keys);
  }
}

TEST_F(Executor, KeyFailuresAreTheSynthesizersText) {
  // The factory fails, so the key action reports the synthesizer's error behind a fixed prefix.
  app.state->make_key_synth = []() -> Result<std::shared_ptr<platform::KeySynth>> { return fail("no display"); };
  EXPECT_EQ(run(command_of(config::KeyPressAction{"enter"}), "do it", ""),
            VoiceCommandOutcome(outcome::Failed{"Failed to init key synthesizer: no display"}));
}

}  // namespace
}  // namespace dikto::voice_commands
