// The assistant branch of the executor: a voice command answered by a
// language model with the context the command allows (selection, clipboard,
// page, application, address, live web results).

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "config/credentials.hpp"
#include "core/http/shared_clients.hpp"
#include "core/text.hpp"
#include "delivery/context.hpp"
#include "llm/cloud_completion.hpp"
#include "llm/plain_text.hpp"
#include "llm/streaming.hpp"
#include "modes/prompt/polish_prompt.hpp"
#include "voice_commands/command_run.hpp"
#include "voice_commands/links.hpp"
#include "voice_commands/notch_progress.hpp"
#include "voice_commands/page_context.hpp"
#include "voice_commands/web_context.hpp"
#include "voice_commands/words.hpp"

namespace dikto::voice_commands {
namespace {

// Stage labels for the notch; they are shown only in review-window mode.
constexpr std::string_view kSearchingStage = "Searching the web\u2026";
constexpr std::string_view kGeneratingStage = "Generating response\u2026";

// Built-in commands that always bring in the page context.
constexpr std::array<std::string_view, 3> kPageCommands = {"builtin-explain-code", "builtin-bullet-list",
                                                           "builtin-summarize"};
// Matched as substrings of the lowercased speech, so "webpage" also matches "page".
constexpr std::array<std::string_view, 7> kPageWords = {"page",    "screen",  "window",    "browser",
                                                        "article", "website", "looking at"};

// A plain substring test, with no word boundaries.
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The captured page text is only the address (a browser that gave no text).
bool address_like(const std::optional<std::string>& page, const std::optional<std::string>& url) {
  if (!page) return false;
  return page->starts_with("http://") || page->starts_with("https://") || (url && *page == *url);
}

void add_line(std::string& message, std::string_view label, const std::optional<std::string>& value) {
  if (!value) return;
  // Parts are separated by one blank line; the first part gets no separator.
  if (!message.empty()) message += "\n\n";
  message += label;
  message += *value;
}

void add_block(std::string& message, std::string_view label, const std::optional<std::string>& value) {
  if (!value) return;
  if (!message.empty()) message += "\n\n";
  message += label;
  // The value sits between lines of triple quotes: "Selected text:\n\"\"\"\nabc\n\"\"\"".
  message += "\n\"\"\"\n";
  message += *value;
  message += "\n\"\"\"";
}

}  // namespace

boost::asio::awaitable<VoiceCommandOutcome> run_assistant(const CommandRun& run, const config::AiPromptAction& action) {
  const config::VoiceCommandItem& command = run.command;
  const CommandContext& c = run.context;
  // Sensitive apps are refused before any context is read or any model is called.
  if (c.sensitive) co_return outcome::Failed{"Voice commands are disabled for sensitive apps."};
  // The lowercased copy is used only for keyword tests; the instruction keeps the original speech.
  const std::string speech = text::to_lower(run.speech);
  const bool mentions_clipboard = contains(speech, "clipboard") || contains(speech, "copied");
  // A required selection can be replaced by the clipboard only when the speech mentions
  // "clipboard" or "copied" and the clipboard has text.
  if (command.selection_requirement == config::SelectionRequirement::required && !c.selection &&
      !(mentions_clipboard && c.clipboard)) {
    co_return outcome::Failed{"Couldn't read highlighted text in this app \u2014 highlight text first and try again."};
  }
  const std::optional<config::ModelCredentials> credentials = config::resolve_active_llm_credentials(run.settings);
  if (!credentials) {
    co_return outcome::Failed{
        "AI commands need an AI model \u2014 attach one in Engines \u2192 Cloud providers or on your active profile."};
  }

  // Fallback order: the speech as spoken, then the trimmed trigger, then the trimmed command name.
  std::string instruction = run.speech;
  if (instruction.empty()) instruction = std::string(text::trim(run.trigger));
  if (instruction.empty()) instruction = std::string(text::trim(command.name));
  // The selection is used when the command includes it or has any requirement other than none.
  const std::optional<std::string> used_selection =
      command.context.include_selection || command.selection_requirement != config::SelectionRequirement::none
          ? c.selection
          : std::nullopt;
  const bool wants_page = command.context.include_app ||
                          std::ranges::find(kPageCommands, command.id) != kPageCommands.end() ||
                          contains_any(speech, kPageWords);

  async::Runtime& runtime = run.app->runtime();
  std::optional<std::string> page_content;
  if (wants_page) {
    // The page counts as an address when there is no text or the text is just a URL; a fetch
    // happens only when a browser URL exists.
    const bool page_is_address = !c.page_text || address_like(c.page_text, c.browser_url);
    std::optional<std::string> fetched;
    if (page_is_address && c.browser_url) {
      fetched = co_await fetch_page_text(runtime, http::lookup_client(), *c.browser_url);
    }
    // Real page text wins; otherwise the fetched text; otherwise the captured value, which may be
    // the address itself or none.
    page_content = !page_is_address ? c.page_text : fetched ? fetched : c.page_text;
  }
  // A wanted clipboard is dropped when page content already answers a page request, unless the
  // speech asks for it.
  const std::optional<std::string> used_clipboard =
      mentions_clipboard || (command.context.include_clipboard && !(wants_page && page_content)) ? c.clipboard
                                                                                                 : std::nullopt;
  const std::optional<std::string> used_app = wants_page ? c.app_name : std::nullopt;
  const std::optional<std::string> used_url =
      wants_page || command.context.include_url || contains(speech, "website") || contains(speech, "url")
          ? c.browser_url
          : std::nullopt;
  // Labels of the context actually sent, shown in the notch; "page" covers both page content and
  // the app name.
  std::vector<std::string> sources;
  if (used_selection) sources.emplace_back("selection");
  if (used_clipboard) sources.emplace_back("clipboard");
  if (page_content || used_app) sources.emplace_back("page");
  if (used_url) sources.emplace_back("url");

  const bool review = run.mode == config::CommandDeliveryMode::review_window;
  // Captures `sources` by reference, so the generating stage also lists "web" when a search added
  // it.
  auto progress = [&](std::string_view stage) {
    emit_notch_progress(run.app, {.command_id = command.id,
                                  .command_name = command.name,
                                  .instruction = instruction,
                                  .stage = std::string(stage),
                                  .context_sources = sources,
                                  .partial_text = std::nullopt,
                                  .target_app_label = c.app_name});
  };
  std::optional<std::string> web;
  // The web search is decided from the instruction, the command and which other contexts are
  // present.
  if (needs_web_context(command.id, instruction,
                        {.has_selection = used_selection.has_value(),
                         .has_clipboard = used_clipboard.has_value(),
                         .has_page = page_content.has_value()})) {
    if (review) progress(kSearchingStage);
    web = co_await web_search(runtime, http::lookup_client(), instruction);
    if (web) sources.emplace_back("web");
  }
  if (review) progress(kGeneratingStage);

  const std::string date_line = delivery::format_date_time(*run.options.clock);
  std::string system_prompt;
  // A non-blank custom prompt is expanded with the five context values and then gets the date and
  // an output rule; otherwise selection edits use the voice-edit prompt.
  if (!text::is_blank(action.system_prompt)) {
    system_prompt = expand_template(text::trim(action.system_prompt),
                                    {instruction, used_selection, used_clipboard, used_app, used_url}) +
                    "\n\nCurrent local date/time: " + date_line +
                    ".\nYou can compute any world timezone offset from the local date/time above (e.g. UTC+4 for "
                    "Dubai/GST, UTC+0/+1 for London, UTC+9 for Tokyo).\nReturn only the final result text without "
                    "conversational filler or surrounding quotes.";
  } else if (used_selection) {
    system_prompt = modes::prompt::voice_edit_system_prompt();
  } else {
    system_prompt = "You are Dikto, a concise voice assistant. Current local date/time: " + date_line +
                    ". Follow the speaker's instruction directly and return only the requested text with no "
                    "conversational filler or surrounding quotes.";
  }
  std::string message;
  // The date line always comes first and the instruction last; absent parts are skipped.
  add_line(message, "Current local date/time: ", date_line);
  add_block(message, "Selected text:", used_selection);
  add_block(message, "Clipboard text:", used_clipboard);
  add_line(message, "Active application: ", used_app);
  add_block(message, "Active window / page content:", page_content);
  add_line(message, "Browser URL: ", used_url);
  add_block(message, "Live web search context:", web);
  add_line(message, "Instruction: ", instruction);

  llm::Transport transport = llm::llm_transport(runtime);
  transport.waits = run.options.waits;
  const auto started = std::chrono::steady_clock::now();
  // A starting value only; each branch below assigns the real answer.
  Result<llm::PlainTextCompletion> answer = fail("");
  std::pair<std::string, std::string> model_label = config::llm_provider_or_cloud_default(*credentials);
  // Dikto cloud credentials use their own endpoint; provider credentials stream to the notch only
  // in review-window mode.
  if (const auto* cloud = std::get_if<config::ModelCredentials::Cloud>(&credentials->kind)) {
    answer = co_await llm::complete_with_dikto_cloud(transport, cloud->base_url, cloud->credential,
                                                     std::move(system_prompt), std::move(message));
  } else {
    const auto& provider = std::get<config::ModelCredentials::Provider>(credentials->kind);
    if (review) {
      llm::NotchProgressContext notch{.notch = std::make_shared<AppNotchProgress>(run.app),
                                      .command_id = command.id,
                                      .command_name = command.name,
                                      .instruction = instruction,
                                      .target_app_label = c.app_name};
      answer = co_await llm::stream_chat_completion(transport, provider.provider, provider.api_key, provider.model,
                                                    std::move(system_prompt), std::move(message), std::move(notch));
    } else {
      answer = co_await llm::complete_plain_text(transport, provider.provider, provider.api_key, provider.model,
                                                 std::move(system_prompt), std::move(message));
    }
  }
  if (!answer) co_return outcome::Failed{std::move(answer.error())};
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // The elapsed time is at least 1 ms, so a recorded call never shows zero.
  LlmCallInfo llm{std::move(model_label.first), std::move(model_label.second),
                  static_cast<std::uint32_t>(std::max<std::int64_t>(1, elapsed))};
  // A truncated answer fails even when it has text.
  if (answer->truncated) co_return outcome::Failed{"The rewrite was cut off, so the selection was left unchanged."};
  const std::string result(text::trim(answer->text));
  if (result.empty()) co_return outcome::Failed{"The AI returned no text \u2014 try a clearer instruction."};
  // The flag says whether the selection was sent, so delivery can treat the result as an edit of
  // it.
  co_return deliver_result(run, result, std::move(instruction), std::move(llm), used_selection.has_value(), ": done");
}

}  // namespace dikto::voice_commands
