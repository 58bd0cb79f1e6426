/*
 * Gathers the surroundings of a dictation or a voice command. dictation_context first picks the
 * first reason to skip. It then keeps the start-of-dictation clipboard only if it is unchanged,
 * runs capture_for_mode as one job on the blocking pool, adds the selection, and derives the
 * sources, label and history JSON. command_context may report notch progress, fills the command
 * context from the job, and for AI prompt and webhook actions runs capture_for_command on the
 * pool. Both read through context_desktop, and a failed job is logged while the fields taken from
 * the job remain.
 */
#include "processing/context_stage.hpp"


#include "config/privacy.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/browser_url.hpp"
#include "delivery/context_capture.hpp"
#include "delivery/external_foreground.hpp"
#include "history/history_store.hpp"
#include "state/app_state.hpp"
#include "voice_commands/notch_progress.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kContextTarget = "dikto_voice";
// The clipboard is compared with the text taken at the dictation's start,
// which was cut the same way.
constexpr std::size_t kClipboardCompareChars = 100'000;

// Names only for the log line; a value outside the four cases also logs as Off.
std::string_view depth_log_name(config::AppContentDepth depth) {
  switch (depth) {
    case config::AppContentDepth::off: return "Off";
    case config::AppContentDepth::label: return "Label";
    case config::AppContentDepth::focused: return "Focused";
    case config::AppContentDepth::extended: return "Extended";
  }
  return "Off";
}

// Absent and blank text count the same, as not captured.
bool present_text(const std::optional<std::string>& t) { return t && !text::is_blank(*t); }

std::string_view capture_label(const std::optional<std::string>& t) { return present_text(t) ? "captured" : "none"; }

// The desktop the reads use; a state without an accessibility tree reads
// nothing from other windows.
delivery::ContextDesktop context_desktop(const state::AppState& s, const ProcessingDeps& deps) {
  platform::UiAutomationFactory make = s.make_ui_automation;
  // Without a factory, one that always fails is used, so each read gets a failure result rather
  // than an empty callable.
  if (!make) {
    make = []() -> Result<std::unique_ptr<platform::UiAutomation>> {
      return fail("no accessibility tree on this desktop");
    };
  }
  // The waits outlive the task (they belong to the deps or the process).
  std::shared_ptr<async::Waits> waits(std::shared_ptr<void>{}, deps.waits);
  return {std::move(make), s.foreground, s.clipboard, std::move(waits), deps.wall_clock};
}

std::optional<std::string> current_clipboard(const state::AppState& s) {
  if (!s.clipboard) return std::nullopt;
  return delivery::read_clipboard_text(*s.clipboard, kClipboardCompareChars);
}

// The blocking part of the dictation's capture: the reads, their time and
// the application name.
struct ModeCapture {
  delivery::ContextSnapshot snapshot;
  std::uint32_t ms = 0;
};

ModeCapture capture_for_mode(const delivery::ContextDesktop& desktop, const state::AppState& s,
                             const config::ModeContextConfig& context, config::AppContentDepth depth,
                             std::optional<platform::WindowHandle> target, std::optional<std::string> clipboard,
                             const std::optional<std::string>& process_name, TaskClock& clock) {
  // ms covers only the read; the app-name lookup below is not timed.
  const auto started = clock.now();
  ModeCapture out;
  out.snapshot = delivery::collect_mode_context(desktop, context, target, std::move(clipboard));
  out.ms = millis_since(clock, started);
  // Depth Off keeps whatever app name the read produced.
  if (depth == config::AppContentDepth::off) return out;
  delivery::ContextSnapshot& snap = out.snapshot;
  if (present_text(snap.app_name)) {
    // A name read from the window is joined with the process name into one label.
    snap.app_name = delivery::app_and_title_label(process_name, snap.app_name);
    return out;
  }
  std::optional<state::ExternalApp> external;
  // With no name read, the cached external foreground app is asked, but only when both trackers
  // exist.
  if (s.external_foreground && s.foreground) {
    delivery::ExternalForeground tracker{*s.foreground, *desktop.waits, *s.external_foreground};
    external = delivery::cached_external_app(tracker);
  }
  // Treated as this app itself when no external app is known or its process is ours.
  const bool own = !external || config::privacy::is_own_process(external->process_name);
  std::optional<std::string> label;
  if (external) label = delivery::app_window_label(external->process_name, external->window_title);
  snap.app_name = delivery::pick_app_name(own, std::nullopt, label);
  return out;
}

}  // namespace

boost::asio::awaitable<DictationContext> dictation_context(std::shared_ptr<state::AppState> app, ProcessingDeps& deps,
                                                           const state::ProcessingJob& job,
                                                           const config::DictationMode& mode) {
  state::AppState& s = *app;
  const config::ModeContextConfig& context = mode.context;
  DictationContext out;
  out.depth = delivery::effective_app_depth(context);

  std::optional<std::string_view> skip;
  // The first matching reason wins; the checks only pick the log text, and any of them skips the
  // whole capture.
  if (job.sensitive_app) {
    skip = "sensitive app session";
  } else if (!mode.improve_enabled) {
    skip = "mode improve disabled";
  } else if (!context.enabled) {
    skip = "mode context disabled";
  } else if (out.depth == config::AppContentDepth::off && !context.read_clipboard && !context.include_system_info) {
    skip = "no context sources enabled";
  }

  if (skip) {
    log::debug(kContextTarget, "context capture skipped: {}", *skip);
  } else {
    std::optional<std::string> clipboard;
    if (job.clipboard_text) {
      const std::optional<std::string> now = current_clipboard(s);
      // The start-of-dictation clipboard is kept only if the clipboard now holds the same
      // non-empty text; a new copy made mid-dictation, or no clipboard service, drops it.
      if (now && !now->empty() && *now == *job.clipboard_text) {
        clipboard = job.clipboard_text;
      } else {
        log::info(kContextTarget, "context: clipboard changed during dictation session, dropping snapshot");
      }
    }
    // Everything the job needs is captured by value or by shared pointer, since it runs on the
    // blocking pool while this coroutine is suspended.
    auto work = [desktop = context_desktop(s, deps), app, context, depth = out.depth, target = job.target_window,
                 clipboard = std::move(clipboard), process = job.target_app_name, clock = deps.clock]() mutable {
      return capture_for_mode(desktop, *app, context, depth, target, std::move(clipboard), process, *clock);
    };
    Result<ModeCapture> captured = co_await s.app->runtime().spawn_blocking(std::move(work));
    if (captured) {
      out.snapshot = std::move(captured->snapshot);
      out.context_ms = captured->ms;
    } else {
      log::warn(kContextTarget, "context capture failed: {}", captured.error());
      // 0 rather than absent, so the entry still shows that a capture was attempted.
      out.context_ms = 0;
    }
  }

  // Independent of the skip above: a mode whose only source is the selection still gets it.
  if (mode.improve_enabled && context.enabled && context.read_selection && present_text(job.selection_text)) {
    out.snapshot.selected_text = job.selection_text;
  }
  const delivery::ContextSnapshot& snap = out.snapshot;
  log::info(kContextTarget,
            "context capture: depth={} app_name={} app_text={} field={} clipboard={} selection={} system={}",
            depth_log_name(out.depth), capture_label(snap.app_name), capture_label(snap.app_text),
            capture_label(snap.field_text), capture_label(snap.clipboard_text), capture_label(snap.selected_text),
            capture_label(snap.system_info));

  out.sources = delivery::list_context_sources(snap);
  // Active as soon as one source is listed; the label also needs an app name, trimmed first, e.g.
  // " Editor " gives "Reading Editor".
  out.active = !out.sources.empty();
  if (out.active && present_text(snap.app_name)) out.label = "Reading " + std::string(text::trim(*snap.app_name));

  if (mode.improve_enabled && context.enabled) {
    const history::ContextTexts texts{snap.app_name,       snap.app_text,      snap.field_text,
                                      snap.clipboard_text, snap.selected_text, snap.system_info};
    // Relies on the depth order off < label < focused < extended: e.g. depth focused sets both of
    // the first two flags, label only the first.
    const history::ContextSourceFlags used{out.depth >= config::AppContentDepth::label,
                                           out.depth >= config::AppContentDepth::focused, context.read_clipboard,
                                           context.read_selection, context.include_system_info};
    out.sources_json = history::context_sources_json(true, texts, used);
  }
  co_return out;
}

namespace {

// Matched as substrings, so "pages" or "screenshot" also count.
constexpr std::array<std::string_view, 6> kScreenWords = {"page", "screen", "window", "browser", "article", "website"};

bool wants_screen(const config::VoiceCommandItem& command, std::string_view utterance) {
  // These commands and any command asking for the app always read the screen, whatever was said.
  if (command.context.include_app || command.id == "builtin-explain-code" || command.id == "builtin-bullet-list" ||
      command.id == "builtin-summarize") {
    return true;
  }
  const std::string lower = text::to_ascii_lower(utterance);
  for (std::string_view word : kScreenWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return lower.find("looking at") != std::string::npos;
}

struct CommandCapture {
  std::optional<std::string> app_name;
  std::optional<std::string> context_text;
  std::optional<std::string> page_address;
  std::uint32_t ms = 0;
};

CommandCapture capture_for_command(const delivery::ContextDesktop& desktop, state::AppState& s,
                                   const config::VoiceCommandItem& command, std::string_view utterance,
                                   std::optional<platform::WindowHandle> target,
                                   const std::optional<std::string>& process_name, TaskClock& clock) {
  const auto started = clock.now();
  const bool wants_app = wants_screen(command, utterance);
  // A fixed configuration, not the mode's: the clipboard and selection come from the job, and
  // system info is always read.
  config::ModeContextConfig context;
  context.enabled = true;
  context.read_app = true;
  context.read_clipboard = false;
  context.read_selection = false;
  context.include_system_info = true;
  // Extended depth only for a request about the screen, else label depth.
  context.app_content_depth = wants_app ? config::AppContentDepth::extended : config::AppContentDepth::label;
  const delivery::ContextSnapshot snap = delivery::collect_mode_context(desktop, context, target, std::nullopt);

  CommandCapture out;
  // Falls back to the job's process name when the read gave no app name.
  out.app_name = process_name;
  if (present_text(snap.app_name)) {
    out.app_name = delivery::app_and_title_label(process_name, std::string(text::trim(*snap.app_name)));
  }
  std::string joined;
  // Field text first, then app text, joined by a blank line; e.g. both present give "field", an
  // empty line, then "app".
  for (const std::optional<std::string>* part : {&snap.field_text, &snap.app_text}) {
    if (!present_text(*part)) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += **part;
  }
  if (!joined.empty()) out.context_text = std::move(joined);

  // The address is read only for a known browser process, when the request is about the screen or
  // the command asks for the URL, and when the state has a reader; no target window passes 0.
  if (process_name && (wants_app || command.context.include_url) && delivery::is_browser_process(*process_name) &&
      s.browser_url) {
    std::optional<std::string> url = delivery::capture_browser_url(desktop.make_automation, desktop.waits,
                                                                   *process_name, target.value_or(0), *s.browser_url);
    if (present_text(url)) out.page_address = std::move(url);
  }
  // Timed across the whole read, the browser address included.
  out.ms = millis_since(clock, started);
  return out;
}

}  // namespace

boost::asio::awaitable<GatheredCommandContext> command_context(std::shared_ptr<state::AppState> app,
                                                               ProcessingDeps& deps, const state::ProcessingJob& job,
                                                               const CommandContextRequest& request) {
  state::AppState& s = *app;
  const config::VoiceCommandItem& command = request.match.command;
  // The progress goes out before any read, its sources taken only from what the job already holds.
  if (request.use_review_window) {
    llm::NotchProgressReport report;
    report.command_id = command.id;
    report.command_name = command.name;
    report.instruction = request.instruction;
    report.stage = "Reading surroundings\u2026";
    if (present_text(job.selection_text)) report.context_sources.emplace_back("selection");
    if (present_text(job.clipboard_text)) report.context_sources.emplace_back("clipboard");
    report.target_app_label = request.target_app_label;
    voice_commands::emit_notch_progress(s.app, report);
  }

  GatheredCommandContext out;
  voice_commands::CommandContext& c = out.context;
  c.selection = job.selection_text;
  c.sensitive = job.sensitive_app;
  c.clipboard = job.clipboard_text;
  // Unlike a dictation, a missing clipboard is read fresh here with no comparison, except for a
  // sensitive app.
  if (!job.sensitive_app && !present_text(c.clipboard)) c.clipboard = current_clipboard(s);
  c.app_name = job.target_app_name;

  // The same action test that decides whether a command answers.
  const bool reads_app = std::holds_alternative<config::AiPromptAction>(command.action) ||
                         std::holds_alternative<config::WebhookAction>(command.action);
  if (!job.sensitive_app && reads_app) {
    auto work = [desktop = context_desktop(s, deps), app, command, utterance = request.utterance,
                 target = job.target_window, process = job.target_app_name, clock = deps.clock] {
      return capture_for_command(desktop, *app, command, utterance, target, process, *clock);
    };
    Result<CommandCapture> captured = co_await s.app->runtime().spawn_blocking(std::move(work));
    if (captured) {
      c.app_name = std::move(captured->app_name);
      c.page_text = std::move(captured->context_text);
      c.browser_url = std::move(captured->page_address);
      // A zero time leaves context_ms absent.
      if (captured->ms) out.context_ms = captured->ms;
    } else {
      // On failure the app name stays the job's and no page text or address is set.
      log::warn(kContextTarget, "command context failed: {}", captured.error());
    }
  }
  co_return out;
}

}  // namespace dikto::processing
