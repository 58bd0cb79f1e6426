// The merge of pulled modes and voice commands into the settings copy.

#include <algorithm>

#include "config/builtin_commands.hpp"
#include "config/builtin_modes.hpp"
#include "config/codec/records.hpp"
#include "core/time.hpp"
#include "sync/merge.hpp"

namespace dikto::sync::merge {
namespace {

using config::AppConfig;
using config::DictationMode;
using config::ModeModelRef;
using config::VoiceCommandItem;

// "default" and "voice" are the base modes: a pulled deletion of either is ignored, and a pulled
// copy only feeds the global model and language choices instead of being stored as a mode.
bool is_base_mode(std::string_view id) { return id == "default" || id == "voice"; }

// An RFC 3339 time, or none when the text does not parse.
std::optional<time::Instant> parsed_time(std::string_view text) {
  auto t = time::parse_rfc3339(text);
  return t ? std::optional<time::Instant>(*t) : std::nullopt;
}

// Both times known and the pulled one earlier: the local record stays.
bool pulled_is_older(std::string_view pulled, std::string_view local) {
  const auto p = parsed_time(pulled);
  const auto l = parsed_time(local);
  // An unparsable time on either side counts as not older, so the pulled record replaces the local
  // one; e.g. a local time that fails to parse beside a valid pulled one gives false, and the
  // pulled record wins.
  return p && l && *p < *l;
}

// Linear search keeps the list free of duplicates, so a deletion pulled twice records its id once.
void add_once(std::vector<std::string>& list, const std::string& id) {
  if (std::ranges::find(list, id) == list.end()) list.push_back(id);
}

// Globals still at their defaults take the pulled mode's choices.
void fill_unset_globals(AppConfig& settings, const DictationMode& pulled) {
  // A global counts as unset only when it still matches its default: the default voice model, an
  // inherit reference, or exactly {"en"}; a local choice equal to the default is therefore
  // overwritten as well.
  if (!config::is_inherit_model_ref(pulled.voice_model) && settings.voice_model == config::default_voice_model()) {
    settings.voice_model = pulled.voice_model;
  }
  if (!config::is_inherit_model_ref(pulled.language_model) && config::is_inherit_model_ref(settings.language_model)) {
    settings.language_model = pulled.language_model;
  }
  if (!pulled.languages.empty() && settings.languages == std::vector<std::string>{"en"}) {
    settings.languages = pulled.languages;
  }
}

// Keeps the "default" mode mirroring the globals after they change; it does nothing when no
// "default" mode exists.
void copy_globals_into_default_mode(AppConfig& settings) {
  auto base = std::ranges::find(settings.modes, "default", &DictationMode::id);
  if (base == settings.modes.end()) return;
  base->voice_model = settings.voice_model;
  base->language_model = settings.language_model;
  base->languages = settings.languages;
}

void merge_base_mode(AppConfig& settings, const DictationMode& pulled) {
  const auto& last = settings.sync_last_merged_settings_at;
  // This is a byte-wise text comparison against the last merged settings blob, and equal text
  // counts as newer. Modes rank before settings in apply_pulled_items, so this compares against
  // the blob merged by an earlier pull, not one from the same batch.
  const bool newer = !last || std::string_view(pulled.updated_at).compare(*last) >= 0;
  if (newer) {
    if (!config::is_inherit_model_ref(pulled.voice_model)) settings.voice_model = pulled.voice_model;
    if (!config::is_inherit_model_ref(pulled.language_model)) settings.language_model = pulled.language_model;
    if (!pulled.languages.empty()) settings.languages = pulled.languages;
  } else {
    fill_unset_globals(settings, pulled);
  }
  copy_globals_into_default_mode(settings);
  config::ensure_default_mode(settings);
}

void merge_other_mode(AppConfig& settings, DictationMode pulled) {
  fill_unset_globals(settings, pulled);
  // The stored mode keeps no choices of its own; they were lifted into the globals just above, but
  // only where those were unset.
  pulled.voice_model = ModeModelRef{};
  pulled.language_model = ModeModelRef{};
  pulled.languages.clear();
  copy_globals_into_default_mode(settings);

  auto local = std::ranges::find(settings.modes, pulled.id, &DictationMode::id);
  if (local == settings.modes.end()) {
    settings.modes.push_back(std::move(pulled));
  } else if (pulled_is_older(pulled.updated_at, local->updated_at)) {
    local->auto_activate_rules =
        merge_auto_activate_rules(local->auto_activate_rules, pulled.auto_activate_rules, kThisPlatform);
  } else {
    // The pulled mode replaces the local one, keeping the local rules only for operating systems
    // the pulled mode does not name.
    pulled.auto_activate_rules =
        merge_auto_activate_rules(pulled.auto_activate_rules, local->auto_activate_rules, kThisPlatform);
    *local = std::move(pulled);
  }
}

}  // namespace

std::vector<config::AutoActivateRule> merge_auto_activate_rules(const std::vector<config::AutoActivateRule>& first,
                                                                const std::vector<config::AutoActivateRule>& second,
                                                                config::AutoActivateOs fallback) {
  std::vector<config::AutoActivateOs> taken;
  for (const auto& rule : first) taken.push_back(rule.os);
  // If `first` is empty, `second`'s rules for `fallback` are dropped; e.g. with this platform as
  // fallback and `second` holding one rule for it and one for another OS, only the other-OS rule
  // is returned. `taken` is never extended, so `second` may add several rules for the same untaken
  // OS.
  if (first.empty()) taken.push_back(fallback);
  std::vector<config::AutoActivateRule> out = first;
  for (const auto& rule : second) {
    if (std::ranges::find(taken, rule.os) == taken.end()) out.push_back(rule);
  }
  return out;
}

Status merge_modes(AppConfig& settings, const PullItem& item) {
  if (item.deleted == 1) {
    if (is_base_mode(item.id)) return ok();
    std::erase_if(settings.modes, [&](const DictationMode& mode) { return mode.id == item.id; });
    // Removing the id from the pending deletions stops the same deletion being pushed again. A
    // base-mode deletion returns earlier and leaves that list as it was.
    std::erase(settings.sync_pending_mode_deletes, item.id);
    return ok();
  }
  auto pulled = json::read_whole_text<config::DictationModeCodec>(item.payload);
  if (!pulled) return std::unexpected(std::move(pulled.error()));
  if (is_base_mode(pulled->id)) {
    merge_base_mode(settings, *pulled);
  } else {
    merge_other_mode(settings, std::move(*pulled));
  }
  return ok();
}

Status merge_commands(AppConfig& settings, const PullItem& item) {
  auto& commands = settings.commands;
  if (item.deleted == 1) {
    auto local = std::ranges::find(commands, item.id, &VoiceCommandItem::id);
    if (local != commands.end()) {
      const bool builtin = local->is_builtin;
      std::erase_if(commands, [&](const VoiceCommandItem& command) { return command.id == item.id; });
      // A built-in found locally is also recorded in removed_builtin_command_ids.
      if (builtin) add_once(settings.removed_builtin_command_ids, item.id);
    } else if (std::ranges::find(kRemovableBuiltinCommandIds, item.id) != std::end(kRemovableBuiltinCommandIds)) {
      add_once(settings.removed_builtin_command_ids, item.id);
    }
    std::erase(settings.sync_pending_command_deletes, item.id);
    return ok();
  }
  auto pulled = json::read_whole_text<config::VoiceCommandItemCodec>(item.payload);
  if (!pulled) return std::unexpected(std::move(pulled.error()));
  // This command is never stored from a pull; the call removes any local copy instead.
  if (pulled->id == "builtin-spoken-punctuation") {
    config::remove_spoken_punctuation_command(commands);
    return ok();
  }
  auto local = std::ranges::find(commands, pulled->id, &VoiceCommandItem::id);
  if (local == commands.end()) {
    // A newly added command leaves the removed list, so a re-added built-in counts as present
    // again.
    std::erase(settings.removed_builtin_command_ids, pulled->id);
    commands.push_back(std::move(*pulled));
  } else if (pulled_is_older(pulled->updated_at, local->updated_at)) {
    // Returning here skips the flag update below, because nothing changed.
    return ok();
  } else {
    *local = std::move(*pulled);
  }
  // These two built-ins drive settings flags; after each add or replace, the flags are re-read
  // from whatever the list now holds.
  if (auto enter = std::ranges::find(commands, "builtin-press-enter", &VoiceCommandItem::id); enter != commands.end()) {
    settings.voice_capture_press_enter = enter->enabled;
  }
  if (auto edits = std::ranges::find(commands, "builtin-quick-edits", &VoiceCommandItem::id); edits != commands.end()) {
    settings.formatting.voice_commands = edits->enabled;
  }
  return ok();
}

}  // namespace dikto::sync::merge
