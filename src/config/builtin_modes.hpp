#pragma once
// The six built-in modes (Base with id "default", Email, Message, Notes,
// Coding, Document), their prompts, the repair of the "default" mode and the
// one-shot migrations that upgrade built-in prompts the user never edited.
//
// Every operation that changes a settings record expects the caller to own it
// exclusively (the loader's record, or the copy being saved under the
// settings lock). Operations that stamp a time take it as RFC 3339 text and
// read the clock when it is not given.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "config/time_text.hpp"

namespace dikto::config {

// The Base profile prompt; prompt assembly uses it in place of the empty
// instructions of the "default" mode.
extern const std::string_view BASE_PROFILE_PROMPT;

// The six built-in modes in the order default, email, message, notes, coding,
// document, with `created_at` and `updated_at` set to `timestamp`.
std::vector<DictationMode> build_default_modes(std::string_view timestamp);

// The Base profile prompt for "default"; for another built-in id its canonical
// instructions; none for any other id (ids are case-sensitive).
std::optional<std::string> builtin_mode_prompt(std::string_view mode_id);

// The canonical instructions of a built-in mode: empty text for "default",
// none for an id that is not built in.
std::optional<std::string> canonical_builtin_prompt(std::string_view mode_id);

// The built-in modes that can be deleted and restored, in table order (the
// Base profile "default" is never missing).
inline constexpr std::array<std::string_view, 5> kRestorableBuiltinModeIds{"email", "message", "notes", "coding",
                                                                           "document"};

// Of kRestorableBuiltinModeIds (in that order), the ids no mode of the
// settings has.
std::vector<std::string> missing_builtin_mode_ids(const AppConfig& config);

// Keeps the global speech model, language model and languages set, re-creates
// a missing "default" mode at the front, resets every "default" mode to the
// Base definition with the global choices, and points `active_mode_id` and
// `default_mode_id` at existing modes.
void ensure_default_mode(AppConfig& config, const std::string& now = utc_now_rfc3339());

// An earlier built-in prompt as the migrations recognise it. Texts kept whole
// are compared whole; the others are recognised by their byte length together
// with their first line (or, where only the beginning is known, the text's
// beginning). Stored prompts are compared with surrounding white space removed.
struct EarlierPrompt {
  enum class Match { whole_text, first_line, beginning };
  Match match;
  std::string_view text;  // the whole text, its first line or its beginning
  std::size_t bytes;      // byte length of the whole text

  bool matches(std::string_view trimmed_prompt) const;
};

// Earlier canonical texts shared by the migrations v5 to v8; empty for an id
// outside the six built-in ones.
std::span<const EarlierPrompt> superseded_builtin_prompts(std::string_view mode_id);

// The prompt migrations, to be run in this order. Each does nothing when its
// flag is set, replaces the unedited built-in prompts it knows, and sets its flag.
void migrate_mode_prompts_v2(AppConfig& config, const std::string& now = utc_now_rfc3339());
void migrate_prompts_transcribe(AppConfig& config, const std::string& now = utc_now_rfc3339());
void migrate_prompts_v3(AppConfig& config, const std::string& now = utc_now_rfc3339());
void migrate_message_prompt_v4(AppConfig& config, const std::string& now = utc_now_rfc3339());
void migrate_prompts_v5(AppConfig& config, const std::string& now = utc_now_rfc3339());
void migrate_prompts_v6(AppConfig& config, const std::string& now = utc_now_rfc3339());
void migrate_prompts_v7(AppConfig& config, const std::string& now = utc_now_rfc3339());
void migrate_prompts_v8(AppConfig& config, const std::string& now = utc_now_rfc3339());

}  // namespace dikto::config
