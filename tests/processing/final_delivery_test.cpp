// The final delivery of a plain dictation and the stages just before it:
// the quick edits' keys and their replay on the last delivered text, a
// blocked target that gets no key, the Ask review of a message that took a
// clipboard text, the clipboard placement and the fidelity question.

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "hotkey/engine.hpp"
#include "platform/window_host.hpp"
#include "processing/command_review.hpp"
#include "processing/final_delivery.hpp"
#include "processing/scripted_llm.hpp"
#include "processing/task_fixture.hpp"
#include "session/dictation_session.hpp"

namespace dikto::processing {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace ov = state::overlay_state;
using modes::formatting::DeleteChars;
using modes::formatting::Undo;

// Wires a scripted LLM and a fidelity-check hook into the task fixture; the LLM shares the
// fixture's cancellation token.
class DeliveryTest : public TaskTest {
 protected:
  DeliveryTest() {
    deps->llm = llm;
    llm->cancel_token = cancel;
    // The hook records each (original, polished) pair and returns `flag`. When
    // `cancel_while_asking` is set, it also cancels the shared token, so a test can cancel between
    // the check and the delivery.
    deps->fidelity_check = [this](config::AppConfig, bool, std::string, std::string original,
                                  std::string polished) -> boost::asio::awaitable<bool> {
      asked.emplace_back(std::move(original), std::move(polished));
      if (cancel_while_asking) cancel.cancel();
      co_return flag;
    };
  }

  // Scripts a transcription answer of `spoken` that arrives after 2s of virtual time. The job gets
  // an OpenAI model with a key and keystroke injection, and the default mode's improve flag is set
  // from the argument.
  state::ProcessingJob plain_job(std::string spoken, bool improve = false) {
    script({answer(std::move(spoken), 2s)});
    state::ProcessingJob j = job();
    j.cancel = cancel;
    j.settings.language_model = {"openai", "gpt-4o-mini"};
    j.settings.provider_keys["openai"] = "sk-test";
    // The per-app injection rules are cleared so that the keystroke method applies to the editor.
    j.settings.formatting.app_injection_rules.clear();
    j.settings.formatting.injection_method = config::InjectionMethod::Keystrokes;
    for (config::DictationMode& m : j.settings.modes) {
      if (m.id == "default") m.improve_enabled = improve;
    }
    return j;
  }

  // Calls deliver_dictation directly, without running the whole task. A target of none stands for
  // a dictation with no captured window.
  bool deliver(const FormattedText& text, bool press_enter, std::optional<platform::WindowHandle> target) {
    state::ProcessingJob j = job();
    j.target_window = target;
    j.settings.formatting.app_injection_rules.clear();
    j.settings.formatting.injection_method = config::InjectionMethod::Keystrokes;
    return s->app->runtime().spawn_future(deliver_dictation(s, *deps, j, text, press_enter)).get();
  }

  // Sets both the text and its character count, because the quick edits below read both; "hello"
  // gives 5.
  void last_delivered(std::string text) {
    s->last_text_len->store(dikto::text::count_chars(text));
    *s->last_delivered_text->lock_blocking() = std::move(text);
  }

  // Counts key-downs only: records with the key-up flag are skipped, so each press counts once.
  std::size_t keys(std::uint32_t vk) {
    const auto sent = kb->sent();
    return std::count_if(sent.begin(), sent.end(), [vk](const platform::SynthKey& k) { return k.vk == vk && !(k.flags & platform::kSynthKeyUp); });
  }

  CancellationToken cancel;
  std::shared_ptr<ScriptedLlm> llm = std::make_shared<ScriptedLlm>(clock);
  std::vector<std::pair<std::string, std::string>> asked;
  bool flag = false;
  bool cancel_while_asking = false;
};

constexpr std::uint32_t kVkBack = 0x08;
constexpr std::uint32_t kVkReturn = 0x0D;

// DeleteChars{3} on "hello" leaves "he" with length 2 and sends 3 Backspaces. DeleteChars{10}
// empties the text but still sends all 10 Backspaces. Undo sends one 'Z' and clears the text to
// length 0. No row presses Return.
TEST_F(DeliveryTest, AnEmptyTextReplaysItsQuickEditsOnTheLastDeliveredText) {
  struct Row {
    const char* name;
    FormattingAction action;
    std::string text_after;
    std::uint64_t len_after;
    std::uint32_t vk;  // the key sent
    std::size_t presses;
  };
  for (const Row& row : {Row{"erase 3", DeleteChars{3}, "he", 2, kVkBack, 3},
                         Row{"erase 10", DeleteChars{10}, "", 0, kVkBack, 10}, Row{"undo", Undo{}, "", 0, 'Z', 1}}) {
    SCOPED_TRACE(row.name);
    last_delivered("hello");
    kb->clear_records();
    EXPECT_TRUE(deliver({"", {row.action}, std::nullopt}, false, editor));
    EXPECT_EQ(*s->last_delivered_text->lock_blocking(), row.text_after);
    EXPECT_EQ(s->last_text_len->load(), row.len_after);
    EXPECT_EQ(keys(row.vk), row.presses);
    EXPECT_EQ(keys(kVkReturn), 0U);
  }
  // The press-enter phrase alone: Return at once.
  kb->clear_records();
  // Only the press-enter phrase with no edits: exactly one Return is sent.
  EXPECT_TRUE(deliver({"", {}, std::nullopt}, true, editor));
  EXPECT_EQ(keys(kVkReturn), 1U);
}

// With no target window, delivery returns false and sends no key, whatever the text. The last
// delivered text and its length of 5 stay untouched.
TEST_F(DeliveryTest, ABlockedDeliverySendsNoKeyAndKeepsTheLastDeliveredText) {
  for (const std::string text : {"", "new words"}) {
    SCOPED_TRACE(text);
    last_delivered("hello");
    kb->clear_records();
    EXPECT_FALSE(deliver({text, {DeleteChars{3}}, std::nullopt}, true, std::nullopt));
    EXPECT_TRUE(kb->sent().empty());
    EXPECT_EQ(*s->last_delivered_text->lock_blocking(), "hello");
    EXPECT_EQ(s->last_text_len->load(), 5U);
  }
  // The empty text keeps the blocking message; the other waits on the clipboard.
  EXPECT_EQ(overlay->outcome(), (std::vector<std::string>{"Error", "ClipboardFallback"}));
  EXPECT_EQ(overlay->last<ov::Error>()->message, "No target window captured for this dictation");
  EXPECT_EQ(s->pending_injection->lock_blocking()->value().text, "new words");
}

TEST_F(DeliveryTest, TypedTextFollowsItsQuickEditsAndIsFollowedByReturn) {
  last_delivered("hello");
  desktop->set_text(editor, "hello");
  // DeleteChars{5} erases "hello", then "bye" is typed and Return adds the newline. The remembered
  // text is "bye" without the newline.
  EXPECT_TRUE(deliver({"bye", {DeleteChars{5}}, std::nullopt}, true, editor));
  EXPECT_EQ(desktop->text(editor), "bye\n");
  EXPECT_EQ(*s->last_delivered_text->lock_blocking(), "bye");
}

TEST_F(DeliveryTest, AMessageThatTookTheClipboardOpensInTheAskReview) {
  // Disarmed first, so the later check proves that opening the review armed Escape.
  hotkey::set_escape_cancel_armed(false);
  app.pages->clear();
  *s->pending_clipboard_insert->lock_blocking() = state::PendingClipboardInsert{"put what I copied in my message",
                                                                               "https://example.com/doc"};
  run(plain_job("here is the link"));

  EXPECT_EQ(desktop->text(editor), "") << "nothing typed";
  EXPECT_TRUE(kb->sent().empty());
  // No place was named, so the clipboard text is appended to the spoken words after a single
  // space.
  const std::string message = "here is the link https://example.com/doc";
  const auto review = *s->command_review->lock_blocking();
  ASSERT_TRUE(review);
  EXPECT_EQ(review->command_id, "builtin-ask-dikto");
  EXPECT_EQ(review->command_name, "Hey Dikto (Ask Anything)");
  EXPECT_EQ(review->result_text, message);
  EXPECT_EQ(review->turns, (std::vector<state::ReviewTurn>{{"put what I copied in my message", message}}));
  EXPECT_EQ(review->context, "Clipboard:\nhttps://example.com/doc");
  EXPECT_EQ(s->pending_injection->lock_blocking()->value().text, message);
  EXPECT_TRUE(s->command_notch_open->load());
  EXPECT_TRUE(hotkey::engine().escape_cancel_armed());
  EXPECT_FALSE(s->pending_clipboard_insert->lock_blocking()->has_value());
  ASSERT_TRUE(overlay->last<ov::Success>());
  EXPECT_EQ(overlay->last<ov::Success>()->word_count, std::nullopt) << "nothing was typed into the target";
  EXPECT_EQ(newest("content"), message);
  const std::string payload = command_review_payload(*review, "notepad");
  std::size_t seen = 0;
  // Each matching event adds 1 through the bool-to-integer conversion; the two copies show the
  // event was sent to the overlay and to all windows.
  for (const auto& e : app.pages->events()) seen += e.event == kCommandReviewReadyEvent && e.payload == payload;
  EXPECT_EQ(seen, 2U) << "through the overlay window and to every window";

  // Escape closes it.
  s->app->runtime().spawn_future(session::dismiss_command_notch_task(s, nullptr)).get();
  EXPECT_FALSE(s->command_review->lock_blocking()->has_value());
  EXPECT_FALSE(s->command_notch_open->load());
}

// With no overlay window, the review is sent once with no target window. Its JSON holds the id,
// name, instruction, result and the label passed in, and no turns.
TEST(CommandReviewShown, OnceWithoutAnOverlayWindow) {
  auto pages = std::make_shared<platform::SimEventSink>();
  platform::HostServices services;
  services.pages = pages;
  services.worker_threads = 1;
  auto app = platform::AppBuilder().build(platform::minimal_context("io.dikto.test", {"main"}), services);
  ASSERT_TRUE(app);
  (void)(*app)->start();
  const state::CommandReview review = new_command_review("c", "n", "i", "r", std::nullopt);
  show_command_review(**app, nullptr, review, "Mail");
  EXPECT_EQ(pages->events(), (std::vector<platform::EmittedEvent>{
                                 {std::nullopt, "command-review-ready",
                                  R"({"command_id":"c","command_name":"n","instruction":"i","result_text":"r",)"
                                  R"("target_app_label":"Mail"})"},
                             }));
}

// With no place named, or with the clip already in the message, the text is appended and no
// request is made. A reply is used only when it keeps every other word and holds the clip exactly
// once. A changed word, a repeated clip, a cut reply or a failed request all fall back to
// appending.
TEST_F(DeliveryTest, AClipboardTextIsAppendedOrPlacedWhereTheSpeakerSaid) {
  const std::string clip = "https://example.com/doc";
  struct Row {
    const char* name;
    std::string instruction;
    std::string spoken;
    std::vector<LlmStep> steps;
    std::string result;
    bool sensitive = false;
  };
  const std::string appended = "see the draft " + clip;
  const std::vector<Row> rows = {
      {"no place named", "add what I copied to my message", "see the draft", {}, appended},
      {"already in the message", "add what I copied to my message", "see " + clip, {}, "see " + clip},
      {"placed", "put what I copied after the first word in my message", "see the draft",
       {says("see " + clip + " the draft")}, "see " + clip + " the draft"},
      {"a word changed", "put it after the first word in my message", "see the draft",
       {says("look " + clip + " the draft")}, appended},
      {"held twice", "put it after the first word in my message", "see the draft",
       {says("see " + clip + " the draft " + clip)}, appended},
      {"cut", "put it after the first word in my message", "see the draft", {cut("see " + clip)}, appended},
      {"failed", "put it after the first word in my message", "see the draft", {fails("HTTP 500")}, appended},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    llm->script(row.steps);
    // The previous row's review was closed (an open one takes the next
    // utterance as its follow-up).
    s->command_notch_open->store(false);
    *s->pending_clipboard_insert->lock_blocking() = state::PendingClipboardInsert{row.instruction, clip};
    run(plain_job(row.spoken));
    EXPECT_FALSE(s->pending_clipboard_insert->lock_blocking()->has_value());
    // The request count equals the number of scripted steps, so the rows with no steps made no
    // request.
    EXPECT_EQ(llm->requests().size(), row.steps.size());
    if (!row.steps.empty()) {
      EXPECT_EQ(llm->requests()[0].system_prompt,
                "Insert the clipboard string once at the named place. Return only the message. Do not change any "
                "other words.");
    }
    EXPECT_EQ(s->command_review->lock_blocking()->value().result_text, row.result);
    EXPECT_EQ(desktop->text(editor), "");
  }

  // A sensitive target drops the text: delivered as spoken, never seen again.
  local_model = "sensevoice";
  s->command_notch_open->store(false);
  *s->command_review->lock_blocking() = std::nullopt;
  *s->pending_clipboard_insert->lock_blocking() = state::PendingClipboardInsert{"at the end", clip};
  state::ProcessingJob j = plain_job("see the draft");
  j.sensitive_app = true;
  run(std::move(j));
  EXPECT_EQ(desktop->text(editor), "see the draft");
  EXPECT_FALSE(s->pending_clipboard_insert->lock_blocking()->has_value());
  EXPECT_FALSE(s->command_review->lock_blocking()->has_value());
}

TEST_F(DeliveryTest, ACancelDuringThePlacementEndsTheDictation) {
  // The step's final true cancels the token while the placement request is running.
  llm->script({LlmStep{llm::PlainTextCompletion{"x", false}, {}, true}});
  *s->pending_clipboard_insert->lock_blocking() = state::PendingClipboardInsert{"at the end", "clip"};
  run(plain_job("see the draft"));
  // No history entry is saved and no review opens.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
  EXPECT_FALSE(s->command_review->lock_blocking()->has_value());
  EXPECT_TRUE(logs.mentions("Transcription cancelled by user (during clipboard place)"));
}

// The question is asked only when the polish is kept. The stored flag is "1" or "0" from its
// answer, and a failed polish stores "0" even though `flag` is true.
TEST_F(DeliveryTest, TheFidelityQuestionFollowsAKeptPolishOnly) {
  const std::string spoken = "please send the quarterly report to maria by friday";
  const std::string polished = "Please send the quarterly report to Maria by Friday.";
  struct Row {
    const char* name;
    std::vector<LlmStep> steps;
    bool flag;
    bool asked;
    std::string stored;
  };
  for (const Row& row : {Row{"kept, flagged", {says(polished)}, true, true, "1"},
                         Row{"kept, fine", {says(polished)}, false, true, "0"},
                         Row{"not kept", {fails("HTTP 500")}, true, false, "0"}}) {
    SCOPED_TRACE(row.name);
    asked.clear();
    flag = row.flag;
    llm->script(row.steps);
    run(plain_job(spoken, true));
    EXPECT_EQ(!asked.empty(), row.asked);
    if (row.asked) {
      EXPECT_EQ(asked.at(0), std::make_pair(spoken, polished));
    }
    EXPECT_EQ(newest("fidelity_flag"), row.stored);
  }
  // A cancel meanwhile is seen before the delivery: the entry stays.
  desktop->set_text(editor, "");
  // The cancel lands inside the fidelity check, after the polish and before typing.
  cancel_while_asking = true;
  llm->script({says(polished)});
  run(plain_job(spoken, true));
  EXPECT_EQ(desktop->text(editor), "");
  // Four entries: three from the table and this one, which is still saved even though nothing was
  // typed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 4);
  EXPECT_TRUE(logs.mentions("Transcription cancelled by user (before insert)"));
}

}  // namespace
}  // namespace dikto::processing
