/*
 * Holds the catalog of built-in voice commands and merges it into a user's settings.
 * builtin_commands builds a fresh catalog with one time stamp on every entry.
 * ensure_builtin_commands drops the retired spoken-punctuation command, appends catalog entries
 * the user lacks and has not removed, refreshes matching entries still marked built-in through
 * refresh_builtin, and finally moves Ask Dikto to the front. Apart from the specific fields
 * refresh_builtin overwrites or extends, the user's edits to built-in commands are kept.
 * missing_builtin_command_ids reports which restorable ids no longer appear in the command list.
 */
#include "config/builtin_commands.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "config/text_rules.hpp"

namespace dikto::config {
namespace {

// The first triggers "builtin-edit-selection" shipped with; replaced whole
// when the user never changed them.
constexpr std::array<std::string_view, 5> kFirstEditSelectionTriggers{"edit this", "rewrite this", "make this",
                                                                      "change this", "fix grammar"};

// `command` is the stored copy in the settings and `entry` the fresh catalog one.
// std::ranges::equal needs the same five triggers in the same order, so a user who added, dropped
// or reordered any keeps their list. Replacing rather than merging is what takes "fix grammar"
// away from this command, since the catalog now gives it to builtin-fix-grammar and the merge loop
// below only adds triggers.
void refresh_builtin(VoiceCommandItem& command, const VoiceCommandItem& entry) {
  if (entry.id == "builtin-edit-selection" && std::ranges::equal(command.triggers, kFirstEditSelectionTriggers)) {
    command.triggers = entry.triggers;
    command.description = entry.description;
  }
  // Switches the catalog turns on come back; none is turned off, and the
  // selection switch is the user's.
  command.context.include_clipboard = command.context.include_clipboard || entry.context.include_clipboard;
  // For builtin-summarize, whose catalog entry has all three switches on, the stored command ends
  // with clipboard, app and URL on whatever the user had set.
  command.context.include_app = command.context.include_app || entry.context.include_app;
  command.context.include_url = command.context.include_url || entry.context.include_url;
  // The rename needs the stored name to be exactly "Ask Dikto", case included; any other name the
  // user chose survives, and once renamed to the catalog name this no longer fires.
  if (entry.id == "builtin-ask-dikto" && command.name == "Ask Dikto") {
    command.name = entry.name;
    command.description = entry.description;
  }
  // Unconditional: the stored selection requirement for this command is replaced by the catalog's
  // on every refresh.
  if (entry.id == "builtin-explain-code") command.selection_requirement = entry.selection_requirement;
  // Also unconditional: the match kind is forced to the catalog's exact match and the description
  // replaced each time.
  if (entry.id == "builtin-quick-edits") {
    command.trigger_match = entry.trigger_match;
    command.description = entry.description;
  }
  // Catalog triggers are appended in catalog order when no stored trigger equals them ignoring
  // ASCII case; stored triggers are never removed or reordered. Example: stored {"Undo", "delete
  // that"} against {"undo", "delete that", "scratch that"} gains only "scratch that". After the
  // edit-selection replacement above, nothing is left to add for that command.
  for (const auto& trigger : entry.triggers) {
    const bool present = std::ranges::any_of(
        command.triggers, [&](const std::string& own) { return equals_ignoring_ascii_case(own, trigger); });
    if (!present) command.triggers.push_back(trigger);
  }
}

}  // namespace

// Every call returns a new vector in catalog order, which is also the order in which
// ensure_builtin_commands appends missing entries.
std::vector<VoiceCommandItem> builtin_commands(std::string_view timestamp) {
  // The other functions here match these ids by exact text, so renaming an id would stop its
  // refresh and add it as a new command. Press Enter is the only entry shipped disabled.
  std::vector<VoiceCommandItem> catalog{
      {.id = "builtin-ask-dikto",
       .name = "Hey Dikto (Ask Anything)",
       .description = "Your all-in-one voice assistant — ask questions, use your clipboard, summarize pages, check world times, or search the web.",
       .icon = "ph:sparkle",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"hey dikto", "ask dikto", "dikto", "explain this", "what is this", "use my clipboard", "use whats in my clipboard", "from my clipboard", "format my clipboard", "rewrite my clipboard", "clean up my clipboard"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::optional,
       .context = {.include_selection = true, .include_clipboard = true, .include_app = true, .include_url = true},
       .action = AiPromptAction{"Answer the speaker's question concisely and directly using any provided selection or context."},
       .delivery = CommandDeliveryMode::review_window},
      {.id = "builtin-edit-selection",
       .name = "Edit Selected Text",
       .description = "Highlight text and speak any instruction to rewrite, rephrase, or transform it.",
       .icon = "ph:magic-wand",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"edit this", "rewrite this", "make this", "change this", "improve this", "rephrase this", "simplify this", "clean this up"},
       .trigger_match = TriggerMatchKind::selection_intent,
       .selection_requirement = SelectionRequirement::required,
       .context = {.include_selection = true},
       .action = AiPromptAction{""},
       .delivery = CommandDeliveryMode::inherit_global},
      {.id = "builtin-fix-grammar",
       .name = "Fix Spelling & Grammar",
       .description = "Proofread highlighted text and fix spelling, grammar, and punctuation in place.",
       .icon = "ph:check-circle",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"fix grammar", "fix the grammar", "fix spelling", "proofread this", "correct grammar"},
       .trigger_match = TriggerMatchKind::selection_intent,
       .selection_requirement = SelectionRequirement::required,
       .context = {.include_selection = true},
       .action = AiPromptAction{"Correct spelling, grammar, and punctuation in the provided text. Preserve the original meaning, tone, vocabulary, and formatting. Return only the corrected text."},
       .delivery = CommandDeliveryMode::instant_insert},
      {.id = "builtin-make-shorter",
       .name = "Make Shorter",
       .description = "Condense highlighted text to be tighter and more concise without losing key facts.",
       .icon = "ph:arrows-in-line-horizontal",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"make this shorter", "shorten this", "make it concise", "condense this", "tighten this up"},
       .trigger_match = TriggerMatchKind::selection_intent,
       .selection_requirement = SelectionRequirement::required,
       .context = {.include_selection = true},
       .action = AiPromptAction{"Condense the provided text to be shorter, tighter, and more direct while preserving every key fact and the original tone. Return only the shortened text."},
       .delivery = CommandDeliveryMode::instant_insert},
      {.id = "builtin-change-tone",
       .name = "Professional or Friendly Tone",
       .description = "Adjust highlighted text to sound more formal, professional, friendly, or casual.",
       .icon = "ph:sliders-horizontal",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"make this formal", "make this more formal", "make this professional", "make this friendly", "make this casual", "change tone"},
       .trigger_match = TriggerMatchKind::selection_intent,
       .selection_requirement = SelectionRequirement::required,
       .context = {.include_selection = true},
       .action = AiPromptAction{"Rewrite the provided text in the tone requested by the speaker (e.g. professional, formal, friendly, or casual) while keeping all facts intact. Return only the rewritten text."},
       .delivery = CommandDeliveryMode::inherit_global},
      {.id = "builtin-bullet-list",
       .name = "Bullet List & Action Items",
       .description = "Turn highlighted text or spoken notes into a clean bulleted list or action items.",
       .icon = "ph:list-checks",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"turn into bullet points", "convert to bullet points", "bullet points", "extract action items", "action items", "make a list"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::optional,
       .context = {.include_selection = true, .include_clipboard = true},
       .action = AiPromptAction{"Restructure the provided text or speech into a clean bulleted list. If the speaker asks for action items, extract concrete tasks with clear verbs. Return only the list."},
       .delivery = CommandDeliveryMode::inherit_global},
      {.id = "builtin-draft-reply",
       .name = "Draft Reply",
       .description = "Draft a reply to a selected or copied email or message using your spoken points.",
       .icon = "ph:paper-plane-tilt",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"draft a reply", "write a reply", "reply to this"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::optional,
       .context = {.include_selection = true, .include_clipboard = true, .include_app = true, .include_url = true},
       .action = AiPromptAction{"Draft a clear, natural reply to the provided message or email following the speaker's instructions. Return only the reply body."},
       .delivery = CommandDeliveryMode::review_window},
      {.id = "builtin-translate-selection",
       .name = "Translate Selection",
       .description = "Translate selected text, clipboard, or speech into the language you name.",
       .icon = "ph:translate",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"translate this", "translate to", "translate into", "translate my clipboard"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::optional,
       .context = {.include_selection = true, .include_clipboard = true},
       .action = AiPromptAction{"Translate the provided text or speech into the target language requested by the speaker (defaulting to English if no target language is named). Return only the translation."},
       .delivery = CommandDeliveryMode::inherit_global},
      {.id = "builtin-summarize",
       .name = "Summarize",
       .description = "Summarize selected text, your clipboard, or the active page in the review window.",
       .icon = "ph:list-bullets",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"summarize this", "summarize", "summarize the page", "summarize this page", "summarize the browser page", "summarize this browser page", "summarize my clipboard", "tl dr", "key takeaways"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::optional,
       .context = {.include_selection = true, .include_clipboard = true, .include_app = true, .include_url = true},
       .action = AiPromptAction{"Summarize the provided text, clipboard, or active page concisely. Return only the summary."},
       .delivery = CommandDeliveryMode::review_window},
      {.id = "builtin-explain-code",
       .name = "Explain or Review Code",
       .description = "Explain what selected or copied code does or check it for bugs in the review window.",
       .icon = "ph:code",
       .category = CommandCategory::ai_selection,
       .enabled = true,
       .triggers = {"explain this code", "explain code", "find bugs", "review this code"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::optional,
       .context = {.include_selection = true, .include_clipboard = true, .include_app = true},
       .action = AiPromptAction{"Explain what the provided code does in plain, concise language, or identify potential bugs and edge cases if asked to review. Do not output a full rewrite unless requested."},
       .delivery = CommandDeliveryMode::review_window},
      {.id = "builtin-save-note",
       .name = "Save Note",
       .description = "Save a quick note, task, or reminder into Dikto Notes.",
       .icon = "ph:note-pencil",
       .category = CommandCategory::capture,
       .enabled = true,
       .triggers = {"new note", "save note", "remember this", "new task", "new reminder"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::none,
       .context = {},
       .action = NoteAction{},
       .delivery = CommandDeliveryMode::silent},
      {.id = "builtin-copy-clipboard",
       .name = "Copy to Clipboard",
       .description = "Copy your spoken text directly to the clipboard without typing it.",
       .icon = "ph:clipboard-text",
       .category = CommandCategory::capture,
       .enabled = true,
       .triggers = {"copy this", "copy that"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::none,
       .context = {},
       .action = ClipboardAction{},
       .delivery = CommandDeliveryMode::clipboard_only},
      {.id = "builtin-web-search",
       .name = "Web Search",
       .description = "Search the web in your default browser using your chosen search engine.",
       .icon = "ph:magnifying-glass",
       .category = CommandCategory::search_web,
       .enabled = true,
       .triggers = {"online search", "search online", "search the web", "search for", "look up"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::none,
       .context = {},
       .action = SearchAction{.engine = "default", .url_template = std::nullopt},
       .delivery = CommandDeliveryMode::silent},
      {.id = "builtin-ask-google",
       .name = "Google Search",
       .description = "Run a Google search for your spoken query.",
       .icon = "ph:globe",
       .category = CommandCategory::search_web,
       .enabled = true,
       .triggers = {"ask google"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::none,
       .context = {},
       .action = SearchAction{.engine = "google", .url_template = std::nullopt},
       .delivery = CommandDeliveryMode::silent},
      {.id = "builtin-site-search",
       .name = "Site Search (YouTube, Maps, Perplexity)",
       .description = "Search YouTube, Google Maps, or Perplexity directly by voice.",
       .icon = "ph:compass",
       .category = CommandCategory::search_web,
       .enabled = true,
       .triggers = {"youtube", "maps", "ask perplexity"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::none,
       .context = {},
       .action = SearchAction{.engine = "site", .url_template = std::nullopt},
       .delivery = CommandDeliveryMode::silent},
      {.id = "builtin-search-github",
       .name = "Search GitHub",
       .description = "Search GitHub repositories, code, or issues by voice.",
       .icon = "ph:code",
       .category = CommandCategory::search_web,
       .enabled = true,
       .triggers = {"search github", "github search"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::none,
       .context = {},
       .action = SearchAction{.engine = std::nullopt, .url_template = "https://github.com/search?q={speech}"},
       .delivery = CommandDeliveryMode::silent},
      {.id = "builtin-open-url",
       .name = "Open Website",
       .description = "Open a spoken website or domain in your default browser.",
       .icon = "ph:arrow-square-out",
       .category = CommandCategory::search_web,
       .enabled = true,
       .triggers = {"go to", "open website"},
       .trigger_match = TriggerMatchKind::prefix,
       .selection_requirement = SelectionRequirement::none,
       .context = {},
       .action = OpenUrlAction{},
       .delivery = CommandDeliveryMode::silent},
      {.id = "builtin-press-enter",
       .name = "Press Enter After Typing",
       .description = "Send Enter/Return after inserting text when you finish with 'press enter'.",
       .icon = "ph:key-return",
       .category = CommandCategory::dictation_keys,
       .enabled = false,
       .triggers = {"press enter", "press return"},
       .trigger_match = TriggerMatchKind::suffix,
       .selection_requirement = SelectionRequirement::none,
       .context = {},
       .action = KeyPressAction{"enter"},
       .delivery = CommandDeliveryMode::instant_insert},
      {.id = "builtin-quick-edits",
       .name = "Undo & Scratch That",
       .description = "Say 'undo', 'delete that', or 'scratch that' by itself to undo or remove the last dictation.",
       .icon = "ph:arrow-counter-clockwise",
       .category = CommandCategory::dictation_keys,
       .enabled = true,
       .triggers = {"undo", "delete that", "scratch that"},
       .trigger_match = TriggerMatchKind::exact,
       .selection_requirement = SelectionRequirement::none,
       .context = {},
       .action = KeyPressAction{"inline_edit"},
       .delivery = CommandDeliveryMode::instant_insert},
  };
  // One stamp for the whole catalog: each entry is marked built-in and gets `timestamp` as both
  // its creation and update time.
  for (auto& command : catalog) {
    command.is_builtin = true;
    command.created_at = timestamp;
    command.updated_at = timestamp;
  }
  return catalog;
}

// Holds views into the ids of config.commands, which stay valid because the config is not changed
// while the set is in use.
std::vector<std::string> missing_builtin_command_ids(const AppConfig& config) {
  std::unordered_set<std::string_view> present;
  for (const auto& command : config.commands) present.insert(command.id);
  std::vector<std::string> missing;
  // Reports ids in the order of kRestorableBuiltinCommandIds and does not consult
  // removed_builtin_command_ids, so an id the user removed is reported too.
  for (auto id : kRestorableBuiltinCommandIds) {
    if (!present.contains(id)) missing.emplace_back(id);
  }
  return missing;
}

void remove_spoken_punctuation_command(std::vector<VoiceCommandItem>& commands) {
  // Erases every entry with this id, built-in or not, and does nothing when none is present.
  std::erase_if(commands, [](const VoiceCommandItem& c) { return c.id == "builtin-spoken-punctuation"; });
}

void ensure_builtin_commands(AppConfig& config, const std::string& now) {
  // Runs first, so the retired command is gone before the catalog is merged.
  remove_spoken_punctuation_command(config.commands);
  // The set views the strings of removed_builtin_command_ids, so that list must not change while
  // the loop runs; only config.commands is modified below.
  const std::unordered_set<std::string_view> removed(config.removed_builtin_command_ids.begin(),
                                                      config.removed_builtin_command_ids.end());
  // The fresh catalog is a temporary kept alive by the loop, which is what lets each entry be
  // moved into the settings.
  for (auto& entry : builtin_commands(now)) {
    // An id the user removed is neither added back nor refreshed.
    if (removed.contains(entry.id)) continue;
    const auto found = std::ranges::find(config.commands, entry.id, &VoiceCommandItem::id);
    // A missing entry is appended at the end with the `now` stamps from the catalog.
    if (found == config.commands.end()) {
      // Newly added Press Enter and Undo commands take their enabled state from the matching
      // settings switches instead of the catalog; commands already present keep their own.
      if (entry.id == "builtin-press-enter") entry.enabled = config.voice_capture_press_enter;
      if (entry.id == "builtin-quick-edits") entry.enabled = config.formatting.voice_commands;
      config.commands.push_back(std::move(entry));
    } else if (found->is_builtin) {
      refresh_builtin(*found, entry);
    }
  }
  // Runs after the additions, so a newly appended Ask Dikto is moved as well.
  const auto ask = std::ranges::find(config.commands, "builtin-ask-dikto", &VoiceCommandItem::id);
  // Rotating one element moves Ask Dikto to the front and shifts the ones before it back by one,
  // keeping their order: [A, B, ask, C] becomes [ask, A, B, C]. When it is absent, the order is
  // unchanged.
  if (ask != config.commands.end()) std::rotate(config.commands.begin(), ask, ask + 1);
}

}  // namespace dikto::config
