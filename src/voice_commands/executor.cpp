/*
 * Carries out a matched voice command. run_voice_command trims the captured context, builds one
 * CommandRun with the speech and the resolved delivery mode, and dispatches on the action variant.
 * Assistant and webhook actions are awaited; notes, searches, links, copies, key presses and
 * punctuation finish synchronously in the helpers here. Those helpers return Done with a status,
 * Insert for a tab, or Failed with a message. deliver_result is the shared ending that turns a
 * produced text into Insert, Review or Done according to the mode.
 */
#include "voice_commands/executor.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/text.hpp"
#include "delivery/injection.hpp"
#include "state/app_state.hpp"
#include "voice_commands/capture.hpp"
#include "voice_commands/capture_actions.hpp"
#include "voice_commands/command_run.hpp"
#include "voice_commands/links.hpp"

namespace dikto::voice_commands {
namespace {

using config::CommandDeliveryMode;


// A text that is only whitespace becomes absent. A selection of "   " then counts as no selection
// for both templates and speech_or_selection.
std::optional<std::string> trimmed(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view t = text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

VoiceCommandOutcome failure(std::string message) { return outcome::Failed{std::move(message)}; }

// Shows the status and finishes with it.
VoiceCommandOutcome done(const CommandRun& run, std::string status) {
  show_status(run.app, status);
  return outcome::Done{std::move(status), std::nullopt};
}

// The speech is passed separately because run_search substitutes its query (speech or selection),
// while run_open_url uses the speech alone.
TemplateValues template_values(const CommandRun& run, std::string_view speech) {
  const CommandContext& c = run.context;
  return {speech, c.selection, c.clipboard, c.app_name, c.browser_url};
}

// Speech wins. With no speech the trimmed selection is used, and with neither the result is empty,
// which each caller turns into its own error.
std::string_view speech_or_selection(const CommandRun& run) {
  if (!run.speech.empty()) return run.speech;
  return run.context.selection ? std::string_view(*run.context.selection) : std::string_view();
}

// The status is shown only after the opener succeeded, so a failed open shows no "opened" status.
VoiceCommandOutcome open_address(const CommandRun& run, std::string_view address, std::string status) {
  if (Status opened = open_in_browser(run.app, address); !opened) return failure(std::move(opened.error()));
  return done(run, std::move(status));
}

// An absent tag stays absent. The helper's returned text becomes the Done status.
VoiceCommandOutcome run_note(const CommandRun& run, const config::NoteAction& action) {
  const std::string_view content = speech_or_selection(run);
  if (content.empty()) return failure(std::string(kNoteContentEmpty));
  auto created = create_note_from_speech(run.app, content,
                                         action.tag ? std::optional<std::string_view>(*action.tag) : std::nullopt,
                                         *run.options.clock);
  if (!created) return failure(std::move(created.error()));
  return outcome::Done{std::move(*created), std::nullopt};
}

// Where an engine name sends a search: its target, and the engine of a
// configured_engine search.
std::pair<SearchTarget, config::VoiceCaptureSearchEngine> search_destination(const CommandRun& run,
                                                                             std::string_view engine) {
  using config::VoiceCaptureSearchEngine;
  // Bing, Yahoo and DuckDuckGo override the settings' engine. Other names keep it, which matters
  // only for configured_engine. For "site", the lowercased trigger is searched for youtube, then
  // maps, then perplexity: "search maps on youtube" gives youtube. An unknown name, or "site" with
  // none of these words, falls back to the configured engine.
  const VoiceCaptureSearchEngine configured = run.settings.voice_capture_search_engine;
  if (engine == "maps") return {SearchTarget::google_maps, configured};
  if (engine == "bing") return {SearchTarget::configured_engine, VoiceCaptureSearchEngine::bing};
  if (engine == "yahoo") return {SearchTarget::configured_engine, VoiceCaptureSearchEngine::yahoo};
  if (engine == "duckduckgo") return {SearchTarget::configured_engine, VoiceCaptureSearchEngine::duckduckgo};
  if (engine == "google") return {SearchTarget::google, configured};
  if (engine == "youtube") return {SearchTarget::youtube, configured};
  if (engine == "perplexity") return {SearchTarget::perplexity, configured};
  if (engine == "site") {
    const std::string trigger = text::to_lower(run.trigger);
    if (trigger.find("youtube") != std::string::npos) return {SearchTarget::youtube, configured};
    if (trigger.find("maps") != std::string::npos) return {SearchTarget::google_maps, configured};
    if (trigger.find("perplexity") != std::string::npos) return {SearchTarget::perplexity, configured};
  }
  return {SearchTarget::configured_engine, configured};
}

VoiceCommandOutcome run_search(const CommandRun& run, const config::SearchAction& action) {
  const std::string query(speech_or_selection(run));
  // A non-blank URL template takes precedence over the engine and is used even with an empty
  // query. In that case the status names the address instead of the query.
  if (action.url_template && !text::is_blank(*action.url_template)) {
    auto address = resolve_spoken_url(expand_template(text::trim(*action.url_template), template_values(run, query)));
    if (!address) return failure(std::move(address.error()));
    return open_address(run, *address, "Search opened: " + shorten_for_message(query.empty() ? *address : query));
  }
  // This is the only failure in this file that also raises a notification, and only when error
  // notifications are enabled.
  if (query.empty()) {
    if (run.settings.notifications.show_errors) notify(run.app, kSaySearchPhrase);
    return failure(std::string(kSaySearchPhrase));
  }
  // A missing engine becomes "default", which matches no name and so uses the configured engine.
  // Names are trimmed and lowercased, so " Bing " works.
  const std::string engine = text::to_lower(text::trim(action.engine.value_or("default")));
  const auto [target, search_engine] = search_destination(run, engine);
  auto address = build_search_url(target, query, search_engine);
  if (!address) return failure(std::move(address.error()));
  return open_address(run, *address, "Search opened: " + shorten_for_message(query));
}

VoiceCommandOutcome run_open_url(const CommandRun& run, const config::OpenUrlAction& action) {
  // With a template, the speech is expanded into it first; without one, the speech itself must
  // name a website. Either way, resolve_spoken_url then applies its scheme and host rules.
  const std::string spoken = action.url_template && !text::is_blank(*action.url_template)
                                 ? expand_template(text::trim(*action.url_template), template_values(run, run.speech))
                                 : run.speech;
  auto address = resolve_spoken_url(spoken);
  if (!address) return failure(std::move(address.error()));
  return open_address(run, *address, "Link opened: " + shorten_for_message(*address));
}

VoiceCommandOutcome run_clipboard(const CommandRun& run) {
  const std::string_view text = speech_or_selection(run);
  if (text.empty()) return failure(std::string(kSayCopyThis));
  if (Status copied = copy_to_clipboard(run.app, text); !copied) return failure(std::move(copied.error()));
  return done(run, "Copied: " + shorten_for_message(text));
}

// The keys a command may press. A name outside the table sends nothing.
enum class Key { tab, undo, enter, backspace, none };

// Several spellings map to one key. "inline_edit" maps to Key::none, which passes the lookup,
// sends nothing and still reports ": sent".
std::optional<Key> key_named(std::string_view name) {
  if (name == "tab") return Key::tab;
  if (name == "undo" || name == "ctrl+z" || name == "cmd+z") return Key::undo;
  if (name == "enter" || name == "return") return Key::enter;
  if (name == "delete" || name == "backspace") return Key::backspace;
  if (name == "inline_edit") return Key::none;
  return std::nullopt;
}

VoiceCommandOutcome run_key_press(const CommandRun& run, const config::KeyPressAction& action) {
  const std::string name = text::to_lower(text::trim(action.key));
  const std::optional<Key> key = key_named(name);
  if (!key) return failure("Unknown key for a voice command: " + name);
  // Tab is not synthesized here. It comes back as an Insert of a tab character that replaces
  // nothing.
  if (*key == Key::tab) return outcome::Insert{"\t", run.status(": sent"), false, std::nullopt};
  if (*key != Key::none) {
    // The key synthesizer factory comes from the application state. Without that state or that
    // factory, the run fails before any key is sent.
    const auto state = run.app->try_state<state::AppState>();
    if (!state || !state->make_key_synth) return failure("Failed to init key synthesizer: no keyboard is available");
    // Backspace sends exactly one keystroke.
    Status sent = *key == Key::undo    ? delivery::send_undo(state->make_key_synth)
                  : *key == Key::enter ? delivery::press_return(state->make_key_synth)
                                       : delivery::send_backspaces(state->make_key_synth, 1);
    if (!sent) return failure(std::move(sent.error()));
  }
  return done(run, run.status(": sent"));
}

}  // namespace

VoiceCommandOutcome deliver_result(const CommandRun& run, std::string text, std::string instruction,
                                   std::optional<LlmCallInfo> llm, bool replaces_selection,
                                   std::string_view silent_suffix) {
  // Review hands the text and the instruction to the window. clipboard_only shows its status only
  // after the copy succeeded. silent drops the text and uses the caller's suffix.
  switch (run.mode) {
    case CommandDeliveryMode::review_window:
      return outcome::Review{run.command.id, run.command.name, std::move(instruction), std::move(text), std::move(llm)};
    case CommandDeliveryMode::clipboard_only: {
      if (Status copied = copy_to_clipboard(run.app, text); !copied) return failure(std::move(copied.error()));
      std::string status = run.status(": copied");
      show_status(run.app, status);
      return outcome::Done{std::move(status), std::move(llm)};
    }
    case CommandDeliveryMode::silent: {
      std::string status = run.status(silent_suffix);
      show_status(run.app, status);
      return outcome::Done{std::move(status), std::move(llm)};
    }
    // inherit_global is delivered like instant_insert here too.
    case CommandDeliveryMode::inherit_global:
    case CommandDeliveryMode::instant_insert: break;
  }
  return outcome::Insert{std::move(text), run.status(": done"), replaces_selection, std::move(llm)};
}

config::CommandDeliveryMode effective_delivery(const config::VoiceCommandItem& command,
                                               const config::AppConfig& settings) {
  // A command's own mode wins. Example: a command on inherit_global with a global default of
  // review_window gives review_window; if the global default is also inherit_global, the result is
  // instant_insert.
  if (command.delivery != CommandDeliveryMode::inherit_global) return command.delivery;
  const CommandDeliveryMode global = settings.command_default_delivery;
  return global == CommandDeliveryMode::inherit_global ? CommandDeliveryMode::instant_insert : global;
}

std::string command_speech(const VoiceCommandMatch& match) {
  // A non-empty trigger means the payload is the words after it, so it is only trimmed. Otherwise
  // the action decides which part of the payload is the content.
  if (!match.trigger.empty()) return std::string(text::trim(match.payload));
  return extract_capture_content(match.command.action, match.payload);
}

boost::asio::awaitable<VoiceCommandOutcome> run_voice_command(platform::AppHandle app, VoiceCommandMatch match,
                                                              const config::AppConfig& settings,
                                                              CommandContext context, ExecutorOptions options) {
  // Trimming happens before the run is built, so every branch, including assistant and webhook,
  // sees trimmed texts and treats blank ones as absent.
  context.selection = trimmed(std::move(context.selection));
  context.clipboard = trimmed(std::move(context.clipboard));
  context.app_name = trimmed(std::move(context.app_name));
  context.page_text = trimmed(std::move(context.page_text));
  context.browser_url = trimmed(std::move(context.browser_url));
  // The run holds references to match.command and settings. match lives in this coroutine's frame,
  // so the reference stays valid across the awaits below; settings must outlive the call.
  const CommandRun run{app,      match.command, match.trigger, command_speech(match), settings, std::move(context),
                       effective_delivery(match.command, settings), options};
  const config::CommandActionSpec& action = match.command.action;
  // Only these two actions suspend; every other alternative goes through the synchronous visitor.
  if (const auto* ai = std::get_if<config::AiPromptAction>(&action)) co_return co_await run_assistant(run, *ai);
  if (const auto* hook = std::get_if<config::WebhookAction>(&action)) co_return co_await run_webhook(run, *hook);
  // Any alternative without a branch in the visitor yields the "Unsupported" failure instead of
  // failing to compile. Punctuation does nothing here except report itself active.
  co_return std::visit(
      [&run](const auto& a) -> VoiceCommandOutcome {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, config::NoteAction>) return run_note(run, a);
        else if constexpr (std::is_same_v<A, config::SearchAction>) return run_search(run, a);
        else if constexpr (std::is_same_v<A, config::OpenUrlAction>) return run_open_url(run, a);
        else if constexpr (std::is_same_v<A, config::ClipboardAction>) return run_clipboard(run);
        else if constexpr (std::is_same_v<A, config::KeyPressAction>) return run_key_press(run, a);
        else if constexpr (std::is_same_v<A, config::PunctuationAction>) return done(run, run.status(": active"));
        else return failure("Unsupported voice command action.");
      },
      action);
}

}  // namespace dikto::voice_commands
