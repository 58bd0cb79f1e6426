/*
 * Defines the six built-in dictation modes and the one-shot migrations that swap unedited copies
 * of earlier built-in prompts for the current ones. build_default_modes is the single source of
 * canonical mode data: the prompt lookups, the re-creation of a missing Base mode and every
 * migration read from a freshly built list. Each migration pairs a completion flag on AppConfig
 * with a table from mode id to the earlier prompt versions it recognises. run_migration compares
 * each mode's trimmed instructions against those versions; on a match or an empty prompt it copies
 * in the canonical text and stamps `updated_at`. Because each flag is set after a run, each
 * migration acts once per settings record.
 */
#include "config/builtin_modes.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "config/text_rules.hpp"
#include "core/log.hpp"

namespace dikto::config {
namespace {

// Target name passed to every log call in this file, so migration and repair messages can be
// filtered together.
constexpr std::string_view kLogTarget = "dikto_voice::config";

// Built-in prompts. Lines are separated by a single line feed, with no line
// feed at the end.

constexpr std::string_view kBasePrompt =
    "## Extended profile: Base\n"
    "Format the dictation as clean, natural written text.\n"
    "- Remove spoken fillers, false starts, mid-sentence restarts, and retracted items (\"actually, no, forget about... Just two remarks\") while keeping the speaker's exact words and conversational style.\n"
    "- Rejoin sentences split by false STT periods (\"...for free. So I can leave a review...\" → \"...for free so I can leave a review...\").\n"
    "- Break multi-topic speech (4+ sentences across different points) into readable paragraphs where the subject shifts. Do not add greetings, sign-offs, headings, or lists unless dictated.";

// The Email, Message, Notes and Coding prompts follow their rule lines with an
// Example/Input/Output block; Base and Document carry rules only.
constexpr std::string_view kEmailPrompt =
    "## Extended profile: Email\n"
    "Format the dictation as a clean, well-laid-out email in the speaker's natural voice.\n"
    "- Greeting: Put a spoken greeting on its own top line ending with a comma, removing any pause comma after Hey/Hi (\"Hey, Nadia.\" → \"Hey Nadia,\"; \"Hey, Support.\" → \"Hey Support,\"), followed by a blank line. If the greeting and first sentence share a line (\"Hey Tom, thank you for reaching out.\"), put \"Hey Tom,\" on top and keep \"Thank you for reaching out.\" as the start of paragraph 1. Never add a greeting if none was spoken.\n"
    "- Body paragraphs: Group related sentences into 2–3 sentence paragraphs separated by a blank line (e.g. paragraph 1: thanks + decline/status; paragraph 2: specific request/questions).\n"
    "- Sign-off: ONLY put a sign-off line (\"Thank you,\", \"Thanks,\") at the bottom if the final words of the transcript are an explicit closing (\"...Thank you.\"). If the transcript ends with a normal sentence (such as \"...from your colleague, Ravi.\" or \"...if you need any more information.\"), do NOT add \"Thank you,\" or any sign-off at the end.\n"
    "\n"
    "Example:\n"
    "Input: \"Hey, Nadia. Thank you for reaching out. I appreciate your email. We are not currently interested in this. Can you please stop all emails, all outgoing emails to me and anybody in my organization? I see another email also from one of your colleagues named Ravi. Thank you.\"\n"
    "Output:\n"
    "Hey Nadia,\n"
    "\n"
    "Thank you for reaching out. I appreciate your email. We are not currently interested in this.\n"
    "\n"
    "Can you please stop all outgoing emails to me and anybody in my organization? I see another email also from one of your colleagues named Ravi.\n"
    "\n"
    "Thank you,";

constexpr std::string_view kMessagePrompt =
    "## Extended profile: Message\n"
    "Format the dictation as a natural, human-typed chat message (Slack, Telegram, WhatsApp, iMessage).\n"
    "- Preserve opening acknowledgments (\"No, it's okay.\", \"Hey Leo, my bad.\", \"FYI,\") and the speaker's exact energy, emphasis (\"much, much, much lower\"), and register: casual stays casual, blunt stays blunt, warm stays warm.\n"
    "- Clean up spoken self-clarifications (\"to Haiku, Anthropic Haiku\" → \"to Anthropic Haiku\") and stumbles.\n"
    "- Keep short 1–3 sentence messages as one tight paragraph. Split longer 4+ sentence messages into 2 clean paragraphs separated by a blank line when shifting from the main update/reason to secondary details (like pricing or timing).\n"
    "- Never add email greetings, sign-offs, or unrequested emojis.\n"
    "\n"
    "Example:\n"
    "Input: \"FYI, I'm switching your model for Atlas to Haiku, Anthropic Haiku. The reason I'm doing this is because the hallucination rate is much, much, much lower on it. And it's roughly the same price for output tokens. Input is slightly higher, but the cost per task is around the same as well.\"\n"
    "Output:\n"
    "FYI, I'm switching your model for Atlas to Anthropic Haiku. The reason I'm doing this is because the hallucination rate is much, much, much lower on it.\n"
    "\n"
    "It's roughly the same price for output tokens. Input is slightly higher, but the cost per task is around the same as well.";

constexpr std::string_view kNotesPrompt =
    "## Extended profile: Notes\n"
    "Transform the dictation into clean, scannable bulleted notes without summarizing or dropping any intended detail.\n"
    "- Always format multi-sentence dictations as a bulleted list (`- `): each distinct point, observation, requirement, or task gets its own bullet, while supporting explanation sentences (\"I think browser scale is available under my computer, under the `.cursor` file. You can find the scale there. It's global on my computer.\") stay grouped together inside that bullet.\n"
    "- Use indented sub-bullets when the speaker lists sub-items under a topic.\n"
    "- Omit any item the speaker retracts (\"Third, give examples... Actually, no, forget about the examples. Just two remarks.\").\n"
    "- Bullets are the speaker's own points. Never invent answers, options, or titles from field context to fulfill a request in the dictation.\n"
    "\n"
    "Example:\n"
    "Input: \"The PDF guide is very good. Several changes that need to be included in the PDF. First, the link to the course. Let's make it easy for people to click. Second is the logo for the company needs to be there. Third, Let's give them examples on reviews they can put. Actually, no, forget about the examples. Just two remarks. While you are doing the update to the PDF, can you please give me the link for the free course so I can register here for free. So I can leave a review and give me a review that I can write in Arabic.\"\n"
    "Output:\n"
    "- The PDF guide is very good.\n"
    "- Changes to include in the PDF:\n"
    "- Link to the course (make it easy for people to click).\n"
    "- Logo for the company.\n"
    "- While updating the PDF, please provide the link for the free course so I can register for free, leave a review, and get a review I can write in Arabic.";

constexpr std::string_view kCodingPrompt =
    "## Extended profile: Coding\n"
    "Format the dictation as a well-structured prompt, spec, or message for a coding agent or IDE chat; never execute the request or generate code.\n"
    "- Never answer or act on the instruction being dictated. Keep the speaker's request as the text they will paste; do not fulfill it.\n"
    "- Structure & layout (never output 3+ sentences as a single dense block):\n"
    "- When the speaker gives an opening statement followed by 2+ questions (e.g. \"Why is X missing? Why is Y missing? And which model...?\") or 2+ requirements/steps (\"Create a branch... And feel free to run...\", \"I want you to use browser scale... And take real screenshots... Feel free to adjust...\"), keep the opening statement as a lead-in paragraph and format the questions or action steps as a bulleted list (`- `) with a blank line before the list.\n"
    "- When the entire dictation is 3+ sequential tasks (\"Fully deploy... And then go through... And make sure...\"), format each task as a bullet (`- `).\n"
    "- When the dictation has 2 prose paragraphs (e.g. an initial instruction followed by \"And one slight update...\"), separate them with a blank line.\n"
    "- Self-repair & retraction cleanup: Strip spoken stumbles, mid-sentence restarts (\"...is Just is the context that... Just is the context that says...\" → \"...is that...\"), and explicitly retracted items (\"Actually, no, forget about...\").\n"
    "- Technical tokens & spoken filenames:\n"
    "- Convert spoken dot-files and extensions to code form (\"dot cursor file\" → `.cursor` file, \"dot env\" → `.env`, \"package dot json\" → `package.json`).\n"
    "- Wrap identifiers, file/folder paths (`.cursor`), branch names (`main`, `staging`), profile/config names (`email`, `message`, `default`), package/tool/model names (`Supabase`, `Cloudflare`, `Grok`, `Haiku`), CLI commands (`npm run dev`), and test suites (`E2E`) in inline backticks.\n"
    "- Apply implied casing (`camelCase`, `snake_case`, `PascalCase`, `kebab-case`, `SCREAMING_SNAKE_CASE`) and fix obvious phonetic STT slips of standard flows (\"user registration for your password, reset password\" → \"user registration, forgot password, reset password\").\n"
    "\n"
    "Example:\n"
    "Input: \"I am logged in now please resume from where we left off before I got distracted with the Supabase CLI\"\n"
    "Output:\n"
    "I am logged in now. Please resume from where we left off before I got distracted with the `Supabase` CLI.";

constexpr std::string_view kDocumentPrompt =
    "## Extended profile: Document\n"
    "Format the dictation as clean, well-structured prose for a document, specification, report, or article.\n"
    "- Paragraph layout: Automatically divide extended speech into coherent paragraphs (2–4 sentences each) at natural topic, argument, or step transitions rather than leaving it as a single block of text.\n"
    "- Lists & headings: Use bulleted or numbered lists when the speaker enumerates separate items (\"First..., Second...\"), keeping introductory sentences as a paragraph above the list.\n"
    "- Self-repairs: Remove spoken fillers, mid-sentence restarts (\"...is Just is the context that... Just is the context that says...\" → \"...is that...\"), accidental repetitions, false STT sentence breaks (\"...for free. So I can...\"), and explicitly retracted points (\"Actually, no, forget about... Just two remarks\") while preserving the speaker's wording, transitions, emphasis, and length.\n"
    "- Match surrounding document style only for mechanical formatting such as heading level or list markers; never adopt different wording or tone from context.";

// Earlier texts, oldest first. The first versions of Email, Message and Notes
// are kept whole; the later ones are known by their first line (or beginning)
// and byte length.
using Match = EarlierPrompt::Match;

// Whole-text versions are compared after trimming white space from both the stored prompt and this
// text, and `bytes` plays no part in that comparison.
constexpr EarlierPrompt kEmailV1{
    Match::whole_text,
    "Format the user's dictation as a professional email body. Add an appropriate greeting and sign-off "
    "when suitable. Keep their natural tone; make it clear and professional. Do not add facts they did not say.",
    205};
constexpr EarlierPrompt kMessageV1{
    Match::whole_text,
    "Rewrite the user's dictation as a short, casual message suitable for chat or SMS. Be concise and friendly.",
    106};
constexpr EarlierPrompt kNotesV1{
    Match::whole_text,
    "Structure the user's dictation as organized notes: use bullet points or short headings where helpful, "
    "capture key takeaways, keep their meaning.",
    144};
// A first-line version matches only when the stored prompt's first line equals this text and its
// trimmed length equals the byte count, so a user who appended to or shortened the prompt keeps
// their edit.
constexpr EarlierPrompt kCodingRole{Match::first_line, "Role: Expert Software Developer and Code Transcriber.", 1222};
// A beginning version needs the stored text to start with this sentence and to be exactly 508
// bytes after trimming.
constexpr EarlierPrompt kCodingRaw{Match::beginning, "Format the user's dictation as clean, raw code.", 508};
constexpr EarlierPrompt kDocumentRole{Match::first_line, "Role: Professional Writer and Editor.", 1056};
constexpr EarlierPrompt kDocumentProse{
    Match::beginning, "Format the user's dictation as clean, well-structured prose suitable for documents or reports.",
    272};
constexpr EarlierPrompt kMessageChat{Match::first_line, "Role: Casual Chat & Messaging Assistant.", 679};

// Version lists per migration: each array names the earlier texts one migration treats as
// unedited, so a later migration can recognise texts an earlier one would have left alone.
constexpr std::array<EarlierPrompt, 1> kV2Email{kEmailV1};
constexpr std::array<EarlierPrompt, 1> kV2Message{kMessageV1};
constexpr std::array<EarlierPrompt, 1> kV2Notes{kNotesV1};

constexpr std::array<EarlierPrompt, 2> kTranscribeCoding{kCodingRole, kCodingRaw};
constexpr std::array<EarlierPrompt, 2> kTranscribeDocument{kDocumentRole, kDocumentProse};

// The v3 lists extend the v2 and transcribe lists with one more recognised text per mode.
constexpr std::array<EarlierPrompt, 2> kV3Email{kEmailV1, {Match::first_line, "Role: Professional Email Writer.", 1061}};
constexpr std::array<EarlierPrompt, 2> kV3Message{kMessageV1, kMessageChat};
constexpr std::array<EarlierPrompt, 2> kV3Notes{kNotesV1,
                                                {Match::first_line, "Role: Structured Note-Taking Assistant.", 640}};
constexpr std::array<EarlierPrompt, 3> kV3Coding{
    kCodingRole, kCodingRaw, {Match::first_line, "Role: Prompt Transcriber for AI Coding Agents.", 2466}};
constexpr std::array<EarlierPrompt, 3> kV3Document{
    kDocumentRole, kDocumentProse, {Match::first_line, "Role: Document Transcriber and Light Editor.", 1752}};

// Only Message has a v4 list, which adds a third earlier chat text to the two kept from v3.
constexpr std::array<EarlierPrompt, 3> kV4Message{
    kMessageV1, kMessageChat, {Match::first_line, "Role: Casual chat message writer.", 798}};

// Entries with the same first line but different byte counts stand for distinct earlier versions;
// a stored text matches if it fits any one of them.
constexpr std::array<EarlierPrompt, 3> kSupersededEmail{{
    {Match::first_line, "Role: Professional email writer.", 1057},
    {Match::first_line, "Role: Professional email writer.", 1356},
    {Match::first_line, "## Extended profile: Email", 588},
}};
constexpr std::array<EarlierPrompt, 3> kSupersededMessage{{
    {Match::first_line, "Role: Casual chat message writer.", 991},
    {Match::first_line, "Role: Casual chat message writer.", 1221},
    {Match::first_line, "## Extended profile: Message", 469},
}};
constexpr std::array<EarlierPrompt, 4> kSupersededNotes{{
    {Match::first_line, "Role: Structured note-taker.", 705},
    {Match::first_line, "Role: Structured note-taker.", 1008},
    {Match::first_line, "## Extended profile: Notes", 407},
    {Match::first_line, "## Extended profile: Notes", 1556},
}};
constexpr std::array<EarlierPrompt, 4> kSupersededCoding{{
    {Match::first_line, "Role: Prompt transcriber for AI coding agents.", 1606},
    {Match::first_line, "Role: Prompt transcriber for AI coding agents.", 1826},
    {Match::first_line, "## Extended profile: Coding", 884},
    {Match::first_line, "## Extended profile: Coding", 2214},
}};
constexpr std::array<EarlierPrompt, 3> kSupersededDocument{{
    {Match::first_line, "Role: Document Transcriber and Light Editor.", 1751},
    {Match::first_line, "Role: Document transcriber and light editor.", 1840},
    {Match::first_line, "## Extended profile: Document", 511},
}};
// Base's earlier texts; under the v5 to v8 rule a match clears the Base instructions instead of
// replacing them.
constexpr std::array<EarlierPrompt, 4> kSupersededBase{{
    {Match::first_line, "Role: Dictation Cleanup Assistant.", 718},
    {Match::first_line, "Role: Dictation cleanup assistant.", 913},
    {Match::first_line, "Role: Dictation transcriber.", 1477},
    {Match::first_line, "## Extended profile: Base", 228},
}};

// Pairs a mode id with the earlier versions one migration recognises for it; the span views one of
// the static arrays above, so it stays valid for the program's lifetime.
struct ModeEarlierPrompts {
  std::string_view id;
  std::span<const EarlierPrompt> prompts;
};

// Each table decides which mode ids a migration touches: v2 only email, message and notes,
// transcribe only coding and document, v4 only message, and the shared superseded table all six
// including "default".
constexpr std::array<ModeEarlierPrompts, 3> kV2Table{{{"email", kV2Email}, {"message", kV2Message}, {"notes", kV2Notes}}};
constexpr std::array<ModeEarlierPrompts, 2> kTranscribeTable{{{"coding", kTranscribeCoding},
                                                              {"document", kTranscribeDocument}}};
constexpr std::array<ModeEarlierPrompts, 5> kV3Table{{{"email", kV3Email},
                                                      {"message", kV3Message},
                                                      {"notes", kV3Notes},
                                                      {"coding", kV3Coding},
                                                      {"document", kV3Document}}};
constexpr std::array<ModeEarlierPrompts, 1> kV4Table{{{"message", kV4Message}}};
constexpr std::array<ModeEarlierPrompts, 6> kSupersededTable{{{"email", kSupersededEmail},
                                                              {"message", kSupersededMessage},
                                                              {"notes", kSupersededNotes},
                                                              {"coding", kSupersededCoding},
                                                              {"document", kSupersededDocument},
                                                              {"default", kSupersededBase}}};

// Linear search returning the first entry with this id; an empty span means the migration does not
// handle the mode, and run_migration skips it.
std::span<const EarlierPrompt> earlier_prompts(std::span<const ModeEarlierPrompts> table, std::string_view id) {
  for (const auto& entry : table) {
    if (entry.id == id) return entry.prompts;
  }
  return {};
}

// Common shape of a built-in mode: improvement and context reading on, built in and deletable,
// both timestamps equal. Callers override what differs, as Base does.
DictationMode builtin_mode(std::string_view id, std::string_view name, std::string_view icon,
                           std::string_view accent, std::string_view prompt, std::string_view timestamp) {
  DictationMode mode;
  mode.id = id;
  mode.name = name;
  mode.icon = std::string(icon);
  mode.accent_color = accent;
  mode.ai_instructions = prompt;
  mode.improve_enabled = true;
  mode.context.enabled = true;
  mode.is_builtin = true;
  mode.is_deletable = true;
  mode.created_at = timestamp;
  mode.updated_at = timestamp;
  return mode;
}

// Context settings for the non-Base modes; `enabled` is always true, so modes with every source
// off still carry an enabled context with only the depth chosen.
ModeContextConfig context_of(bool read_app, bool read_clipboard, bool read_selection, bool system_info,
                             AppContentDepth depth) {
  return {.enabled = true,
          .read_app = read_app,
          .app_content_depth = depth,
          .read_clipboard = read_clipboard,
          .read_selection = read_selection,
          .include_system_info = system_info};
}

// Builds the whole catalog and moves out the instructions of the first built-in with this id; the
// timestamp text is irrelevant because only the prompt is kept. For "default" this yields an empty
// string, not none.
std::optional<std::string> find_builtin_instructions(std::string_view mode_id) {
  for (auto& mode : build_default_modes("canonical")) {
    if (mode.id == mode_id && mode.is_builtin) return std::move(mode.ai_instructions);
  }
  return std::nullopt;
}

// True when any mode, built in or user-made, has exactly this id.
bool has_mode(const AppConfig& config, std::string_view id) {
  return std::ranges::any_of(config.modes, [&](const DictationMode& m) { return m.id == id; });
}

// How one migration treats the prompts it recognises.
enum class Rule {
  replace,            // an unedited prompt becomes the canonical one
  replace_if_changed  // as replace, but only when the canonical text differs; the
                      // Base prompt is emptied instead, and an empty one is left alone
};

// Describes one migration so the eight public migrate functions differ only in data.
struct Migration {
  // Pointer to the AppConfig flag that records this migration as done; checked first and set last
  // by run_migration.
  bool AppConfig::*flag;
  std::span<const ModeEarlierPrompts> table;
  Rule rule;
  // When true, only the first mode with a given id is examined and later duplicates keep their
  // prompt; only v4 sets it.
  bool first_mode_only;
  // Log line of one replacement; "{}" stands for the mode id.
  std::string_view log_format;
  std::string_view base_log_text;  // replace_if_changed only
};

// An empty prompt counts as unedited, so a blank built-in gets the canonical text (except Base
// under replace_if_changed, which is handled separately).
bool unedited(std::string_view trimmed, std::span<const EarlierPrompt> earlier) {
  return trimmed.empty() ||
         std::ranges::any_of(earlier, [&](const EarlierPrompt& prompt) { return prompt.matches(trimmed); });
}

// Loops once over the modes in order, editing them in place. A mode is changed only if its id is
// in the table, it exists in the canonical list, and its trimmed prompt is empty or matches an
// earlier version.
void run_migration(AppConfig& config, const Migration& migration, const std::string& now) {
  // Already done for this record: no mode is touched and no time is stamped.
  if (config.*migration.flag) return;
  // Canonical list built with `now` only to read its instructions; its timestamps are not copied.
  const auto canonical = build_default_modes(now);
  // Holds views of ids already handled for first_mode_only; they point into `config.modes`, which
  // is not resized during the loop.
  std::vector<std::string_view> seen;
  for (auto& mode : config.modes) {
    const auto earlier = earlier_prompts(migration.table, mode.id);
    if (earlier.empty()) continue;
    if (migration.first_mode_only) {
      if (std::ranges::find(seen, std::string_view(mode.id)) != seen.end()) continue;
      seen.emplace_back(mode.id);
    }
    const auto it = std::ranges::find(canonical, mode.id, &DictationMode::id);
    if (it == canonical.end()) continue;
    // Trimmed view into the stored prompt; it is read before any assignment to `ai_instructions`,
    // which would invalidate it.
    const std::string_view stored = trim_white_space(mode.ai_instructions);
    if (!unedited(stored, earlier)) continue;

    if (migration.rule == Rule::replace_if_changed) {
      if (mode.id == "default") {
        // Base already empty stays untouched, so its `updated_at` is not bumped on every migration
        // from v5 to v8.
        if (stored.empty()) continue;
        // Base is cleared rather than filled, since prompt assembly substitutes
        // BASE_PROFILE_PROMPT for empty Base instructions.
        mode.ai_instructions.clear();
        mode.updated_at = now;
        log::info(kLogTarget, "{}", migration.base_log_text);
        continue;
      }
      // Prompt already equal to the canonical text: no rewrite and no log line. For example v6
      // leaves prompts that v5 just upgraded, unless the canonical text differs from them.
      if (trim_white_space(it->ai_instructions) == stored) continue;
    }
    // Example: under v5 an Email mode holding a 588-byte text whose first line is "## Extended
    // profile: Email" matches an earlier version and receives kEmailPrompt with `updated_at` set
    // to `now`.
    mode.ai_instructions = it->ai_instructions;
    mode.updated_at = now;
    log::info(kLogTarget, "{}", fmt::format(fmt::runtime(migration.log_format), mode.id));
  }
  // Set even when no mode changed, so the scan never repeats for this record.
  config.*migration.flag = true;
}

}  // namespace

// Exposes the Base prompt through the header's declaration without making kBasePrompt itself
// visible outside this file.
const std::string_view BASE_PROFILE_PROMPT = kBasePrompt;

// Order matters: callers take `front()` as the Base mode and kRestorableBuiltinModeIds lists the
// remaining five in the same order.
std::vector<DictationMode> build_default_modes(std::string_view timestamp) {
  std::vector<DictationMode> modes;
  modes.reserve(6);

  // Base gets an empty prompt so prompt assembly falls back to BASE_PROFILE_PROMPT.
  DictationMode base = builtin_mode("default", "Base", "ph:microphone", "oklch(62% 0.02 250)", "", timestamp);
  // Base names a provider with an empty model id, and it is the only mode here given a speech
  // model and languages.
  base.voice_model = {.provider = "groq", .model_id = ""};
  base.languages = {"en"};
  base.improve_enabled = false;
  // Resets the context that builtin_mode enabled, leaving Base with a default-constructed context;
  // with improvement off and deletion forbidden Base is the one non-deletable mode.
  base.context = {};
  base.is_deletable = false;
  modes.push_back(std::move(base));

  modes.push_back(builtin_mode("email", "Email", "ph:envelope", "oklch(68% 0.1 220)", kEmailPrompt, timestamp));
  // Email reads the app (focused depth), the clipboard and system information, but not the
  // selection.
  modes.back().context = context_of(true, true, false, true, AppContentDepth::focused);
  modes.push_back(
      builtin_mode("message", "Message", "ph:chat-circle-text", "oklch(70% 0.1 160)", kMessagePrompt, timestamp));
  // Message and Notes read no sources and use label depth.
  modes.back().context = context_of(false, false, false, false, AppContentDepth::label);
  modes.push_back(builtin_mode("notes", "Notes", "ph:note-pencil", "oklch(72% 0.06 85)", kNotesPrompt, timestamp));
  modes.back().context = context_of(false, false, false, false, AppContentDepth::label);
  modes.push_back(builtin_mode("coding", "Coding", "ph:code", "oklch(68% 0.12 280)", kCodingPrompt, timestamp));
  // Coding reads the app, clipboard and selection, without system information.
  modes.back().context = context_of(true, true, true, false, AppContentDepth::focused);
  modes.push_back(
      builtin_mode("document", "Document", "ph:file-text", "oklch(70% 0.1 45)", kDocumentPrompt, timestamp));
  // Document reads the app, selection and system information, not the clipboard.
  modes.back().context = context_of(true, false, true, true, AppContentDepth::focused);
  return modes;
}

// Differs from canonical_builtin_prompt only for "default": here the Base prompt text, there the
// empty stored instructions.
std::optional<std::string> builtin_mode_prompt(std::string_view mode_id) {
  if (mode_id == "default") return std::string(kBasePrompt);
  return find_builtin_instructions(mode_id);
}

std::optional<std::string> canonical_builtin_prompt(std::string_view mode_id) {
  return find_builtin_instructions(mode_id);
}

// Checks presence by id alone, so a user mode named with a built-in id counts as present.
std::vector<std::string> missing_builtin_mode_ids(const AppConfig& config) {
  std::vector<std::string> missing;
  for (std::string_view id : kRestorableBuiltinModeIds) {
    if (!has_mode(config, id)) missing.emplace_back(id);
  }
  return missing;
}

// Fills the global choices from the first "default" mode before the reset loop copies globals back
// into every "default" mode, so a choice held only by Base survives.
void ensure_default_mode(AppConfig& config, const std::string& now) {
  const auto first_default = std::ranges::find(config.modes, "default", &DictationMode::id);
  const DictationMode* source = first_default == config.modes.end() ? nullptr : &*first_default;

  // An inherit speech model is taken from the first "default" mode when that one is concrete;
  // otherwise the hard default is used, so the global speech model is never left inheriting.
  if (is_inherit_model_ref(config.voice_model)) {
    if (source != nullptr && !is_inherit_model_ref(source->voice_model)) config.voice_model = source->voice_model;
    if (is_inherit_model_ref(config.voice_model)) config.voice_model = default_voice_model();
  }
  // The language model has no hard default: it stays an inherit reference when no concrete Base
  // value exists.
  if (is_inherit_model_ref(config.language_model) && source != nullptr &&
      !is_inherit_model_ref(source->language_model)) {
    config.language_model = source->language_model;
  }
  if (config.languages.empty() && source != nullptr && !source->languages.empty()) {
    config.languages = source->languages;
  }
  // Empty languages fall back to the Base list, then to the defaults, so the global list is never
  // empty after this.
  if (config.languages.empty()) config.languages = default_languages();

  if (source != nullptr) {
    // Resets each "default" mode, duplicates included, so none keeps edited Base fields.
    for (auto& mode : config.modes) {
      if (mode.id != "default") continue;
      mode.is_builtin = true;
      mode.is_deletable = false;
      mode.name = "Base";
      mode.improve_enabled = false;
      mode.context = {};
      // Cleared so prompt assembly uses BASE_PROFILE_PROMPT.
      mode.ai_instructions.clear();
      // A blank accent or this specific other value is set to the Base accent; any other user
      // colour is kept.
      if (is_blank(mode.accent_color) || mode.accent_color == "oklch(68% 0.1 240)") {
        mode.accent_color = "oklch(62% 0.02 250)";
      }
      mode.voice_model = config.voice_model;
      mode.language_model = config.language_model;
      mode.languages = config.languages;
    }
  } else {
    // No Base mode: a fresh one from the catalog is given the global choices and inserted at the
    // front so it comes first.
    log::warn(kLogTarget, "Default mode missing from config \u2014 re-creating it.");
    auto fresh = build_default_modes(now);
    DictationMode base = std::move(fresh.front());
    base.voice_model = config.voice_model;
    base.language_model = config.language_model;
    base.languages = config.languages;
    config.modes.insert(config.modes.begin(), std::move(base));
  }

  // `active_mode_id` is checked after Base exists, so the fallback from default_mode_id() is
  // checked against the repaired list.
  if (is_blank(config.active_mode_id) || !has_mode(config, config.active_mode_id)) {
    config.active_mode_id = default_mode_id();
  }
  // A blank or dangling `default_mode_id` follows `active_mode_id`, which the previous step left
  // valid.
  if (is_blank(config.default_mode_id) || !has_mode(config, config.default_mode_id)) {
    config.default_mode_id = config.active_mode_id;
  }
}

// `trimmed_prompt` must already be trimmed; for the two length-checked kinds the byte count is
// compared with the trimmed length.
bool EarlierPrompt::matches(std::string_view trimmed_prompt) const {
  switch (match) {
    case Match::whole_text:
      return trimmed_prompt == trim_white_space(text);
    case Match::first_line:
      // When the prompt has no line feed, find returns npos and substr takes the whole text, so a
      // one-line prompt is compared whole.
      return trimmed_prompt.size() == bytes && trimmed_prompt.substr(0, trimmed_prompt.find('\n')) == text;
    case Match::beginning:
      return trimmed_prompt.size() == bytes && trimmed_prompt.starts_with(text);
  }
  // Reached only for a `match` value outside the three enumerators.
  return false;
}

// Same list the v5 to v8 migrations use, looked up by exact id; "default" returns Base's four
// earlier texts.
std::span<const EarlierPrompt> superseded_builtin_prompts(std::string_view mode_id) {
  return earlier_prompts(kSupersededTable, mode_id);
}

// v2 to v4 use plain replace: a recognised prompt is overwritten even if it already equals the
// canonical text, and Base is never in their tables.
constexpr Migration kMigrationV2{&AppConfig::prompts_v2_migrated, kV2Table, Rule::replace, false,
                                 "Migrated {} mode prompt to v2", {}};
constexpr Migration kMigrationTranscribe{&AppConfig::coding_doc_prompts_transcribe_migrated, kTranscribeTable,
                                         Rule::replace, false,
                                         "Migrated built-in '{}' prompt to transcribe-not-generate revision", {}};
constexpr Migration kMigrationV3{&AppConfig::prompts_v3_migrated, kV3Table, Rule::replace, false,
                                 "Migrated built-in '{}' prompt to v3 rewrite", {}};
// The only migration with first_mode_only set; its log text has no placeholder, so every
// replacement logs the same line.
constexpr Migration kMigrationV4{&AppConfig::prompts_v4_migrated, kV4Table, Rule::replace, true,
                                 "Migrated Message profile prompt to v4 tone/emotion revision", {}};
// v5 to v8 share one table and rule; they differ only in flag and log texts, so each later one
// replaces only prompts that still differ from the canonical text.
constexpr Migration kMigrationV5{&AppConfig::prompts_v5_migrated, kSupersededTable, Rule::replace_if_changed, false,
                                 "Migrated built-in '{}' prompt to v5 fidelity rewrite",
                                 "Cleared Base prompt to resolve current canonical at runtime"};
constexpr Migration kMigrationV6{&AppConfig::prompts_v6_migrated, kSupersededTable, Rule::replace_if_changed, false,
                                 "Migrated built-in '{}' extended prompt to v6 fidelity-spine design",
                                 "Cleared Base prompt to resolve v6 extended default at runtime"};
constexpr Migration kMigrationV7{&AppConfig::prompts_v7_migrated, kSupersededTable, Rule::replace_if_changed, false,
                                 "Migrated built-in '{}' extended prompt to v7 profile-layout design",
                                 "Cleared Base prompt to resolve v7 extended default at runtime"};
constexpr Migration kMigrationV8{&AppConfig::prompts_v8_migrated, kSupersededTable, Rule::replace_if_changed, false,
                                 "Migrated built-in '{}' extended prompt to v8 never-answer wording",
                                 "Cleared Base prompt to resolve v8 extended default at runtime"};

// Thin wrappers binding each migration description; the header fixes the order callers must run
// them in.
void migrate_mode_prompts_v2(AppConfig& config, const std::string& now) { run_migration(config, kMigrationV2, now); }
void migrate_prompts_transcribe(AppConfig& config, const std::string& now) {
  run_migration(config, kMigrationTranscribe, now);
}
void migrate_prompts_v3(AppConfig& config, const std::string& now) { run_migration(config, kMigrationV3, now); }
void migrate_message_prompt_v4(AppConfig& config, const std::string& now) {
  run_migration(config, kMigrationV4, now);
}
void migrate_prompts_v5(AppConfig& config, const std::string& now) { run_migration(config, kMigrationV5, now); }
void migrate_prompts_v6(AppConfig& config, const std::string& now) { run_migration(config, kMigrationV6, now); }
void migrate_prompts_v7(AppConfig& config, const std::string& now) { run_migration(config, kMigrationV7, now); }
void migrate_prompts_v8(AppConfig& config, const std::string& now) { run_migration(config, kMigrationV8, now); }

}  // namespace dikto::config
