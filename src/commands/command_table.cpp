/*
 * Keeps a build-time table of the 173 command names the front end may call, each with its Kind,
 * and looks a name up by its position in that table. The static_asserts check at compile time that
 * the kinds add up to the expected counts and that every name is well formed and unique.
 * make_index then groups the table positions by name length into kIndex. find_command reads only
 * kTable and kIndex, which are both constant, so lookups share no mutable state and need no setup
 * call first. Adding, removing or reordering an entry changes the positions find_command returns.
 */
#include "commands/command_table.hpp"

#include <algorithm>
#include <cstring>

namespace dikto::commands {
namespace {

// Positions in this array are the values find_command returns, so the order is part of the
// interface. If fewer than kCommandCount entries were listed, the trailing ones would be
// value-initialised with an empty name and fail the well_formed check below. More entries than
// kCommandCount do not compile.
constexpr std::array<CommandEntry, kCommandCount> kTable{{
    // Application shell
    {"get_platform", Kind::Dispatcher},
    {"get_desktop_environment", Kind::Dispatcher},
    {"get_panel_applet_status", Kind::Dispatcher},
    {"get_linux_auto_activate_status", Kind::Dispatcher},
    {"get_os_release_info", Kind::Dispatcher},
    {"get_permission_status", Kind::Dispatcher},
    {"get_app_icon", Kind::Dispatcher},
    {"quit_app", Kind::Dispatcher},
    {"repair_system_permission", Kind::Dispatcher},
    {"request_system_permission", Kind::Dispatcher},
    {"resolve_target_app", Kind::Sync},
    {"get_app_version", Kind::Sync},
    {"open_system_permission_page", Kind::Sync},
    {"get_runtime_capabilities", Kind::Sync},
    {"get_running_apps", Kind::Sync},
    {"get_open_windows", Kind::Async},
    {"get_installed_apps", Kind::Async},
    {"pick_executable_file", Kind::Async},
    // Configuration store
    {"get_app_data_path", Kind::Sync},
    {"open_app_data_folder", Kind::Sync},
    {"get_settings", Kind::Async},
    {"save_settings", Kind::Async},
    {"reset_application", Kind::Async},
    {"skip_onboarding_with_defaults", Kind::Async},
    // Audio and media control
    {"get_audio_devices", Kind::Async},
    {"test_microphone_start", Kind::Async},
    {"test_microphone_level", Kind::Async},
    {"test_microphone_stop", Kind::Async},
    // Hotkeys
    {"get_modifier_state", Kind::Sync},
    // Dictation session
    {"ui_toggle_dictation", Kind::Async},
    {"cancel_transcription", Kind::Async},
    {"retranscribe_last", Kind::Async},
    // Cloud transcription
    {"check_api_key", Kind::Async},
    {"set_provider_key", Kind::Async},
    {"remove_provider_key", Kind::Async},
    {"test_provider_key", Kind::Async},
    // Text delivery and context
    {"copy_last_transcription", Kind::Async},
    {"copy_to_clipboard", Kind::Async},
    {"get_context_previews", Kind::Async},
    {"context_platform_support", Kind::Async},
    {"retry_pending_injection", Kind::Async},
    // Local transcription
    {"get_model_catalog", Kind::Sync},
    {"check_model_requirements", Kind::Sync},
    {"is_sidecar_installed_for_model", Kind::Sync},
    {"is_sidecar_available_for_model", Kind::Sync},
    {"get_model_status", Kind::Async},
    {"download_model", Kind::Async},
    {"cancel_download", Kind::Async},
    {"delete_local_model", Kind::Async},
    {"start_local_model", Kind::Async},
    {"stop_local_model", Kind::Async},
    {"stop_all_local_models", Kind::Async},
    {"restart_local_model", Kind::Async},
    {"get_runtime_status", Kind::Async},
    {"install_runtime", Kind::Async},
    {"uninstall_runtime", Kind::Async},
    {"uninstall_sidecar", Kind::Async},
    // Modes, prompts and decisions
    {"get_dictionary_entries", Kind::Sync},
    {"add_dictionary_entry", Kind::Sync},
    {"update_dictionary_entry", Kind::Sync},
    {"delete_dictionary_entry", Kind::Sync},
    {"validate_replacement_pattern", Kind::Sync},
    {"get_active_mode", Kind::Async},
    {"set_active_mode", Kind::Async},
    {"cycle_mode", Kind::Async},
    {"create_mode", Kind::Async},
    {"update_mode", Kind::Async},
    {"delete_mode", Kind::Async},
    {"get_builtin_mode_prompt", Kind::Async},
    {"reset_mode_prompt", Kind::Async},
    {"list_missing_builtin_modes", Kind::Async},
    {"restore_missing_builtin_modes", Kind::Async},
    {"get_effective_stack", Kind::Async},
    {"get_modes_stack_health", Kind::Async},
    {"toggle_polish_from_overlay", Kind::Async},
    // Language-model clients
    {"fetch_llm_models", Kind::Async},
    {"fetch_stt_models", Kind::Async},
    {"test_llm_model", Kind::Async},
    {"generate_structured_data", Kind::Async},
    {"complete_plain_text_command", Kind::Async},
    // Database and history
    {"create_entry", Kind::Sync},
    {"get_entry", Kind::Sync},
    {"update_entry", Kind::Sync},
    {"delete_entry", Kind::Sync},
    {"get_entries_by_type", Kind::Sync},
    {"get_entries_with_reminder", Kind::Sync},
    {"get_reminders_due_on", Kind::Sync},
    {"search_notes", Kind::Sync},
    {"search_similar", Kind::Sync},
    {"get_note_labels", Kind::Sync},
    {"get_note_scope_counts", Kind::Sync},
    {"empty_trash", Kind::Sync},
    {"save_attachment", Kind::Sync},
    {"get_snippets", Kind::Sync},
    {"add_snippet", Kind::Sync},
    {"remove_snippet", Kind::Sync},
    {"get_aggregate_stats", Kind::Sync},
    {"get_dashboard_stats", Kind::Sync},
    {"get_daily_stats", Kind::Sync},
    {"get_workspace_export_counts", Kind::Sync},
    {"get_history", Kind::Async},
    {"search_history", Kind::Async},
    {"clear_history", Kind::Async},
    {"get_recording", Kind::Async},
    {"save_history_export_to_file", Kind::Async},
    {"export_workspace_json", Kind::Async},
    {"save_workspace_export_to_file", Kind::Async},
    // Voice commands
    {"create_voice_command", Kind::Async},
    {"update_voice_command", Kind::Async},
    {"delete_voice_command", Kind::Async},
    {"list_missing_builtin_commands", Kind::Async},
    {"restore_missing_builtin_commands", Kind::Async},
    // Overlay
    {"resize_overlay_to", Kind::Sync},
    {"show_overlay_window", Kind::Sync},
    {"hide_overlay_window", Kind::Sync},
    {"set_overlay_menu_open", Kind::Sync},
    {"set_overlay_cursor_ignore", Kind::Sync},
    {"get_overlay_initial_state", Kind::Sync},
    {"overlay_heartbeat", Kind::Sync},
    {"overlay_trace_js", Kind::Sync},
    {"overlay_frontend_ready", Kind::Sync},
    {"report_overlay_visual_metrics", Kind::Sync},
    {"focus_main_window", Kind::Sync},
    {"start_overlay_message_log", Kind::Sync},
    {"stop_overlay_message_log", Kind::Sync},
    {"dismiss_command_review", Kind::Async},
    {"open_health_fix_in_main", Kind::Async},
    {"start_overlay_message_log_for_seconds", Kind::Async},
    // Command layer
    {"remove_dikto", Kind::Sync},
    {"remove_dikto_available", Kind::Sync},
    {"ui_hold_edge", Kind::Sync},
    {"prime_macos_accessibility", Kind::Sync},
    {"is_beta_build", Kind::Sync},
    {"set_hotkeys_paused", Kind::Sync},
    {"get_db_status", Kind::Sync},
    {"get_logging_state", Kind::Sync},
    // Sync
    {"enable_sync", Kind::Async},
    {"enable_sync_restore", Kind::Async},
    {"enable_sync_start_fresh", Kind::Async},
    {"disable_sync", Kind::Async},
    {"reset_sync", Kind::Async},
    {"sync_now", Kind::Async},
    {"get_sync_status", Kind::Async},
    {"get_sync_summary", Kind::Async},
    {"get_stats_summary", Kind::Async},
    // Account, updates and telemetry
    {"get_beta_telemetry_state", Kind::Sync},
    {"begin_sign_in", Kind::Async},
    {"complete_sign_in", Kind::Async},
    {"sign_out", Kind::Async},
    {"get_account", Kind::Async},
    {"update_account_profile", Kind::Async},
    {"get_account_avatar", Kind::Async},
    {"upload_account_avatar", Kind::Async},
    {"remove_account_avatar", Kind::Async},
    {"check_for_updates", Kind::Async},
    {"download_and_install_update", Kind::Async},
    // Diagnostics and logging
    {"get_app_log", Kind::Sync},
    {"get_app_log_empty", Kind::Sync},
    {"export_logs_csv", Kind::Sync},
    {"trace_latency", Kind::Sync},
    {"get_diagnostic_system_info", Kind::Sync},
    {"get_llm_polish_capture_status", Kind::Sync},
    {"clear_llm_polish_capture", Kind::Sync},
    {"open_llm_polish_capture_folder", Kind::Sync},
    {"save_log_to_file", Kind::Async},
    {"save_logs_csv_to_file", Kind::Async},
    {"generate_diagnostics_report", Kind::Async},
    {"save_diagnostics_report_to_file", Kind::Async},
    {"run_system_health_check", Kind::Async},
    {"analyze_dikto_config_diagnostic", Kind::Async},
    {"run_hook_installation_test", Kind::Async},
    {"run_key_capture_test", Kind::Async},
    {"run_hotkey_matching_test", Kind::Async},
}};

// Counts the entries of one kind at compile time. std::count_if is constexpr since C++20, which
// the static_assert below relies on.
constexpr std::size_t count_kind(Kind kind) {
  return static_cast<std::size_t>(std::count_if(kTable.begin(), kTable.end(), [kind](const CommandEntry& c) {
    return c.kind == kind;
  }));
}
// 67 + 10 + 96 = 173 = kCommandCount, so every entry carries one of the three kinds. Adding a
// command means updating both the matching count here and kCommandCount in the header.
static_assert(count_kind(Kind::Sync) == 67 && count_kind(Kind::Dispatcher) == 10 && count_kind(Kind::Async) == 96);

// A name passes only if its length is between kMinNameLength and kMaxNameLength (8 and 37), it
// uses only lowercase ASCII letters and underscores, and it neither starts nor ends with an
// underscore. For example, "quit_app" is exactly 8 long and passes, while a name with a digit or a
// capital letter would stop the build.
constexpr bool well_formed(std::string_view name) {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return false;
  if (name.front() == '_' || name.back() == '_') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Compares all 173 names pairwise, about 15,000 checks, once in the compiler. Uniqueness lets
// find_command treat the first match it meets as the only one.
constexpr bool names_valid_and_unique() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (!well_formed(kTable[i].name)) return false;
    for (std::size_t j = i + 1; j < kTable.size(); ++j) {
      if (kTable[i].name == kTable[j].name) return false;
    }
  }
  return true;
}
static_assert(names_valid_and_unique());

// The table's positions grouped by name length: the names of length n are at
// by_length[start[n]] .. by_length[start[n + 1] - 1].
struct LengthIndex {
  // Holds the table positions, ordered by name length and, within one length, by table order.
  // std::uint8_t can hold them because there are 173 positions, fewer than 256.
  std::array<std::uint8_t, kCommandCount> by_length{};
  // Has kMaxNameLength + 2 slots so that start[kMaxNameLength + 1] exists as the end of the last
  // group.
  std::array<std::uint8_t, kMaxNameLength + 2> start{};
};

// For each length from 0 to kMaxNameLength, records where that length's group begins, then appends
// every table position with that length, rescanning the table once per length. A length no name
// has gets an empty group (start[n] == start[n + 1]). So start[0] through start[8] are all 0,
// because no name is shorter than 8.
constexpr LengthIndex make_index() {
  LengthIndex index;
  std::size_t next = 0;
  for (std::size_t length = 0; length <= kMaxNameLength; ++length) {
    index.start[length] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < kTable.size(); ++i) {
      if (kTable[i].name.size() == length) index.by_length[next++] = static_cast<std::uint8_t>(i);
    }
  }
  // Closes the last group. Since well_formed keeps every length within range, next is 173 here.
  index.start[kMaxNameLength + 1] = static_cast<std::uint8_t>(next);
  return index;
}
// Built by the compiler as a constant, so the index costs nothing at start-up.
constexpr LengthIndex kIndex = make_index();

}  // namespace

// Returns a reference to the static table, which stays valid for the whole run.
const std::array<CommandEntry, kCommandCount>& command_table() { return kTable; }

std::optional<std::size_t> find_command(std::string_view name) {
  const std::size_t length = name.size();
  // Besides rejecting names no entry can have, this check keeps start[length + 1] within the
  // array: length is at most 37, so the index is at most 38. An empty name stops here too.
  if (length < kMinNameLength || length > kMaxNameLength) return std::nullopt;
  // Example: "quit_app" has length 8, so only the positions from start[8] to start[9] - 1 are
  // compared.
  for (std::size_t k = kIndex.start[length]; k < kIndex.start[length + 1]; ++k) {
    const std::size_t i = kIndex.by_length[k];
    // memcmp over length bytes is enough because both names have exactly that length, and no
    // allocation or case folding happens.
    if (std::memcmp(kTable[i].name.data(), name.data(), length) == 0) return i;
  }
  return std::nullopt;
}

}  // namespace dikto::commands
