// Dispatch of the front end's calls: the bound commands against the command
// table, exact whole-name matching, the argument errors, and which thread
// answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "harness.hpp"

namespace dikto::commands {
namespace {

using namespace testing;
using platform::InvokeResponse;

// The commands a full command set binds; the dispatch test compares it with the names that don't
// answer "not found".
const std::set<std::string_view> kBoundHere = {
    "get_platform",          "get_desktop_environment", "get_panel_applet_status", "get_linux_auto_activate_status",
    "quit_app",              "remove_dikto",            "remove_dikto_available",  "ui_hold_edge",
    "prime_macos_accessibility", "is_beta_build",       "set_hotkeys_paused",      "get_db_status",
    "get_logging_state",     "get_modifier_state",      "get_audio_devices",       "test_microphone_start",
    "test_microphone_level", "test_microphone_stop",    "get_history",             "search_history",
    "clear_history",         "get_app_log_empty",       "get_model_catalog",       "set_provider_key",
    "remove_provider_key",   "check_api_key",           "copy_to_clipboard",       "copy_last_transcription",
    "get_context_previews",  "context_platform_support", "retry_pending_injection", "get_settings", "save_settings",
    "reset_application",     "get_app_data_path",       "open_app_data_folder",    "skip_onboarding_with_defaults",
    "get_permission_status", "get_runtime_capabilities", "request_system_permission", "open_system_permission_page",
    "repair_system_permission", "get_app_version",      "ui_toggle_dictation",     "cancel_transcription",
    "retranscribe_last",     "check_model_requirements", "is_sidecar_installed_for_model",
    "is_sidecar_available_for_model",
    "complete_plain_text_command", "generate_structured_data", "test_llm_model", "fetch_llm_models",
    "fetch_stt_models",      "test_provider_key",       "get_dictionary_entries",  "add_dictionary_entry",    "update_dictionary_entry",
    "delete_dictionary_entry", "validate_replacement_pattern", "create_mode",      "update_mode",
    "delete_mode",           "reset_mode_prompt",       "list_missing_builtin_modes", "restore_missing_builtin_modes",
    "get_active_mode",       "set_active_mode",         "cycle_mode",              "toggle_polish_from_overlay",
    "get_effective_stack",   "get_modes_stack_health",  "get_builtin_mode_prompt", "get_recording",
    "get_running_apps",      "get_open_windows",        "get_installed_apps",      "pick_executable_file",
    "resolve_target_app",    "get_app_icon",            "get_os_release_info",
    "create_voice_command",  "update_voice_command",    "delete_voice_command",
    "list_missing_builtin_commands", "restore_missing_builtin_commands",
    "start_local_model",     "stop_local_model",        "restart_local_model",
    "stop_all_local_models", "get_model_status",        "download_model",          "cancel_download",
    "install_runtime",       "uninstall_runtime",       "uninstall_sidecar",       "delete_local_model",
    "get_runtime_status",
    "get_note_scope_counts", "get_note_labels",         "search_notes",            "search_similar",
    "get_entries_by_type",   "get_entries_with_reminder", "get_reminders_due_on",  "get_workspace_export_counts",
    "export_workspace_json", "get_snippets",            "add_snippet",             "remove_snippet",
    "save_workspace_export_to_file", "save_history_export_to_file", "create_entry", "update_entry",
    "get_entry",             "delete_entry",            "save_attachment",         "empty_trash",
    "get_daily_stats",       "get_aggregate_stats",     "get_dashboard_stats",     "export_logs_csv",
    "get_app_log", "save_log_to_file", "save_logs_csv_to_file", "trace_latency", "get_llm_polish_capture_status",
    "clear_llm_polish_capture", "open_llm_polish_capture_folder", "generate_diagnostics_report",
    "save_diagnostics_report_to_file",
    "get_sync_status",       "enable_sync",             "enable_sync_start_fresh", "disable_sync",
    "enable_sync_restore",   "sync_now",                "get_sync_summary",        "reset_sync",
    "get_stats_summary",
    "get_diagnostic_system_info", "run_system_health_check", "analyze_dikto_config_diagnostic",
    "run_hook_installation_test", "run_key_capture_test", "run_hotkey_matching_test",
    "check_for_updates",       "download_and_install_update",
    "get_beta_telemetry_state",
    "begin_sign_in",         "complete_sign_in",        "sign_out",                "get_account",
    "update_account_profile", "get_account_avatar",     "upload_account_avatar",   "remove_account_avatar",
    "resize_overlay_to",     "show_overlay_window",     "hide_overlay_window",     "set_overlay_menu_open",
    "set_overlay_cursor_ignore", "get_overlay_initial_state", "overlay_heartbeat", "overlay_frontend_ready",
    "report_overlay_visual_metrics", "focus_main_window",     "start_overlay_message_log", "stop_overlay_message_log",
    "start_overlay_message_log_for_seconds", "open_health_fix_in_main", "dismiss_command_review",
    "overlay_trace_js"};

TEST(CommandTable, EveryNameIsFoundAtItsOwnPlaceAndNearMissesAreNot) {
  const auto& table = command_table();
  // find_command returns each name's index in the table, so it must return its own place even if
  // names were to repeat.
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(find_command(table[i].name), i) << table[i].name;
  const std::string_view near_misses[] = {"Get_platform", "get_platform ", " get_platform", "get-platform",
                                         "GET_PLATFORM", "get_platfor",   "get_platformm", "",
                                         std::string_view("get_platform\0", 13)};
  for (std::string_view near : near_misses) {
    EXPECT_FALSE(find_command(near).has_value()) << near;
  }
}

TEST(Dispatch, BoundCommandsFollowTheTableAndAnswerOnceOnTheRightThread) {
  Harness h;
  std::set<std::string_view> bound;
  // quit_app last: once the exit is requested the loop runs nothing more.
  std::vector<CommandEntry> entries(command_table().begin(), command_table().end());
  // stable_partition keeps every other command in table order.
  std::stable_partition(entries.begin(), entries.end(), [](const CommandEntry& s) { return s.name != "quit_app"; });
  for (const CommandEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    // Each command is sent with an empty message, so bound commands may answer with argument
    // errors; any answer other than "not found" counts as bound.
    auto record = h.send(message(std::string(entry.name)));
    const InvokeResponse answer = h.answer_of(*record);
    if (answer == error(fmt::format("Command {} not found", entry.name))) continue;
    bound.insert(entry.name);
    // Synchronous commands answer on the event loop, which the test thread runs; asynchronous ones
    // answer on a runtime worker.
    if (is_synchronous(entry.kind)) {
      EXPECT_EQ(record->answered_on(), std::this_thread::get_id()) << "answered off the event loop";
      EXPECT_FALSE(record->answered_on_runtime_worker());
    } else {
      EXPECT_TRUE(record->answered_on_runtime_worker());
    }
  }
  // Every bound name must appear in kBoundHere and every name there must be bound.
  EXPECT_EQ(bound, kBoundHere);
}

TEST(Dispatch, CommandsTheDispatcherAnswers) {
  Harness h;
  // A second harness whose commands are built for windows, to show that the answers come from the
  // command set's platform.
  Harness windows(all_commands({.platform = "windows"}));
  const struct {
    Harness& h;
    const char* name;
    const char* payload;
    InvokeResponse answer;
  } cases[] = {
      {h, "get_platform", "{}", ok(R"("linux")")},
      {h, "get_platform", R"({"platform":"windows","x":[1]})", ok(R"("linux")")},
      {h, "get_platform", "[1,2]", ok(R"("linux")")},
      {h, "get_desktop_environment", "null", ok(R"("linux")")},
      {windows, "get_platform", "{}", ok(R"("windows")")},
      {windows, "get_desktop_environment", "{}", ok(R"("windows")")},
      {h, "get_panel_applet_status", "{}", ok(R"({"serving":false,"connected":false})")},
      {h, "get_linux_auto_activate_status", "{}", ok(R"({"identity_available":true,"wayland":false,"message":""})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.payload));
    EXPECT_EQ(c.h.call(c.name, c.payload), c.answer);
  }
  auto bytes = platform::InvokePayload::bytes({1, 2, 3});
  // A bytes payload is ignored as well by a command that takes no arguments.
  EXPECT_EQ(h.call({"get_platform", bytes}), ok(R"("linux")"));

  EXPECT_FALSE(h.t.app->exit_requested());
  EXPECT_EQ(h.call("quit_app"), ok("null"));
  // Before quit_app no exit was requested; afterwards the requested exit code is 0.
  EXPECT_EQ(h.t.app->exit_requested(), 0);
}

TEST(Dispatch, OnlyTheWholeExactNameMatches) {
  Harness h;
  // Names as sent.
  for (const char* name : {"Get_platform", "get_platform ", "get-platform", "GET_PLATFORM", "get_platfor", "",
                           "\xff\xfe"}) {
    SCOPED_TRACE(name);
    // The name is placed in the error exactly as sent, including the empty name.
    EXPECT_EQ(h.call(name), error(std::string("Command ") + name + " not found"));
  }
}

// Commands bound only in these tests, with the argument kinds of later
// commands; each body records its decoded arguments.
struct Probe {
  // Guards runs, since the asynchronous probe body records from a runtime worker.
  std::mutex mu;
  std::vector<std::string> runs;
  void ran(std::string what) {
    std::lock_guard lock(mu);
    runs.push_back(std::move(what));
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return runs.size();
  }
};

// Prints an absent optional as "none", so absence and null can be told apart from a value in the
// records.
std::string show(const std::optional<double>& v) { return v ? fmt::format("{}", *v) : "none"; }
std::string show(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "none"; }

// Uses real table names so dispatch finds them, but binds test bodies that record what they
// decoded.
CommandSet probe_commands(Probe& probe) {
  CommandSet set;
  set.sync("update_dictionary_entry", args(arg::text("id"), arg::text("term")),
           [&probe](std::string id, std::string term) { probe.ran(id + "|" + term); });
  set.sync("trace_latency", args(arg::text("event"), arg::optional_number("jsTimestamp")),
           [&probe](std::string event, std::optional<double> ts) { probe.ran(event + "|" + show(ts)); });
  // The window argument comes from the calling window, not the payload; only devicePixelRatio is
  // read from the JSON.
  set.sync("report_overlay_visual_metrics", args(arg::window(), arg::number("devicePixelRatio")),
           [&probe](platform::Window& window, double ratio) { probe.ran(fmt::format("{}|{}", window.label(), ratio)); });
  set.sync("overlay_heartbeat", args(arg::window(), arg::state(), arg::optional_boolean("pillPresent")),
           [&probe](platform::Window& window, state::AppState&, std::optional<bool> present) {
             probe.ran(window.label() + "|" + show(present));
           });
  // The app handle is supplied by the dispatcher; size and forceCanvas come from the payload.
  set.sync("resize_overlay_to", args(arg::app(), arg::text("size"), arg::optional_boolean("forceCanvas")),
           [&probe](platform::AppHandle, std::string size, std::optional<bool> force) {
             probe.ran(size + "|" + show(force));
           });
  // Asynchronous, so the body runs on a worker and the record is guarded by the mutex.
  set.async("copy_to_clipboard", args(arg::state(), arg::text("text")),
            [&probe](state::AppState&, std::string text) { probe.ran(text); });
  return set;
}

TEST(Dispatch, ArgumentsDecodeInOrderAndTheFirstFailureIsTheAnswer) {
  Probe probe;
  Harness h(probe_commands(probe));
  // Builds the same text as bad_args in commands_test.cpp.
  const auto bad = [](const char* key, const char* command, std::string reason) {
    return error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
  };
  const struct {
    const char* name;
    std::string payload;
    CallOptions options;
    InvokeResponse answer;
    const char* ran;  // what the body recorded, or null when it must not run
  } cases[] = {
      {"update_dictionary_entry", R"({"id":"a","term":"b","other":1})", {}, ok("null"), "a|b"},
      {"update_dictionary_entry", "{}", {},
       bad("id", "update_dictionary_entry", "command update_dictionary_entry missing required key id"), nullptr},
      {"update_dictionary_entry", R"({"id":5,"term":null})", {},
       bad("id", "update_dictionary_entry", "invalid type: integer `5`, expected a string"), nullptr},
      {"update_dictionary_entry", R"({"id":"a","term":null})", {},
       bad("term", "update_dictionary_entry", "invalid type: null, expected a string"), nullptr},
      {"update_dictionary_entry", R"(["a","b"])", {},
       bad("id", "update_dictionary_entry", "command update_dictionary_entry missing required key id"), nullptr},
      {"trace_latency", R"({"event":"e"})", {}, ok("null"), "e|none"},
      {"trace_latency", R"({"event":"e","jsTimestamp":null})", {}, ok("null"), "e|none"},
      {"trace_latency", R"({"event":"e","jsTimestamp":12.5})", {}, ok("null"), "e|12.5"},
      {"trace_latency", R"({"event":"e","jsTimestamp":"12"})", {},
       bad("jsTimestamp", "trace_latency", R"(invalid type: string "12", expected f64)"), nullptr},
      {"report_overlay_visual_metrics", R"({"devicePixelRatio":2})", {.window = "overlay"}, ok("null"), "overlay|2"},
      {"report_overlay_visual_metrics", R"({"devicePixelRatio":true})", {.window = "overlay"},
       bad("devicePixelRatio", "report_overlay_visual_metrics", "invalid type: boolean `true`, expected f64"),
       nullptr},
      {"overlay_heartbeat", R"({"pillPresent":true})", {.window = "overlay"}, ok("null"), "overlay|true"},
      {"overlay_heartbeat", R"({"pillPresent":null})", {.window = "overlay"}, ok("null"), "overlay|none"},
      {"overlay_heartbeat", R"({"pillPresent":1})", {.window = "overlay"},
       bad("pillPresent", "overlay_heartbeat", "invalid type: integer `1`, expected a boolean"), nullptr},
      {"overlay_heartbeat", R"({"pillPresent":true})", {.window = "overlay", .webview_alone = false},
       error("command `overlay_heartbeat` needs its calling window (argument `window`), but the calling webview is "
             "not the only webview of window `overlay`"),
       nullptr},
      {"resize_overlay_to", R"({"size":"mini","forceCanvas":false})", {}, ok("null"), "mini|false"},
      {"copy_to_clipboard", R"({"text":"hi"})", {}, ok("null"), "hi"},
      {"copy_to_clipboard", R"({"text":["hi"]})", {},
       bad("text", "copy_to_clipboard", "invalid type: sequence, expected a string"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.payload));
    // The count taken before the call shows whether this row's body ran, and ran exactly once.
    const std::size_t before = probe.count();
    EXPECT_EQ(h.call(c.name, c.payload, c.options), c.answer);
    if (c.ran == nullptr) {
      EXPECT_EQ(probe.count(), before);
    } else {
      ASSERT_EQ(probe.count(), before + 1);
      EXPECT_EQ(probe.runs.back(), c.ran);
    }
  }

  // A bytes payload has no keys: the first payload argument fails.
  for (const char* name : {"update_dictionary_entry", "trace_latency", "copy_to_clipboard"}) {
    // The expected key is each command's first payload argument.
    const std::string key = name == std::string_view("trace_latency")       ? "event"
                            : name == std::string_view("copy_to_clipboard") ? "text"
                                                                            : "id";
    EXPECT_EQ(h.call({name, platform::InvokePayload::bytes({'{', '}'})}),
              bad(key.c_str(), name,
                  fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", name,
                              key)));
  }
  // Nine rows ran a body and the bytes calls added none.
  EXPECT_EQ(probe.count(), 9u);
}

TEST(Dispatch, StateArgumentBeforeTheStateIsRegistered) {
  // The app is started but its state is never registered, so any command taking the state argument
  // must fail.
  auto app = state::testing::build_app(std::make_shared<platform::SimEventSink>());
  ASSERT_TRUE(app->start());
  const CommandSet set = all_commands();
  platform::CommandBridge bridge(*app, [&set](platform::Invocation call) {
    return dispatch_command(set, std::move(call));
  });
  for (const char* name : {"get_db_status", "get_history"}) {
    auto record = platform::sim::call(bridge, message(name));
    // run_pending runs the dispatch on the test thread before the answer is awaited.
    app->run_pending();
    EXPECT_EQ(record->wait(),
              error(fmt::format("state not managed for field `state` on command `{}`; the application state must be "
                                "registered (manage()) before this command is used",
                                name)));
    // The missing state is answered as an error and recorded as no fault.
    EXPECT_TRUE(record->faults().empty());
  }
}

TEST(Dispatch, AsynchronousCommandsRunAfterTheSpawnerReturned) {
  std::atomic<bool> dispatched{false};
  // Waits (bounded) for the test to say the dispatch has returned.
  const auto saw_dispatch_return = [&dispatched] {
    // Polls up to 500 × 2 ms, about one second, and answers whether the flag was set.
    for (int i = 0; i < 500 && !dispatched.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return dispatched.load();
  };
  std::thread::id sync_thread;
  CommandSet set;
  set.async("get_settings", saw_dispatch_return);
  set.async("get_account", [saw_dispatch_return]() -> boost::asio::awaitable<bool> { co_return saw_dispatch_return(); });
  // Records its thread and answers whether it ran on the loop thread.
  set.sync("get_app_version", args(arg::app()), [&sync_thread](platform::AppHandle app) {
    sync_thread = std::this_thread::get_id();
    return app->on_loop_thread();
  });
  Harness h(std::move(set));

  auto plain = platform::sim::call(*h.bridge, message("get_settings"));
  auto coroutine = platform::sim::call(*h.bridge, message("get_account"));
  auto sync = platform::sim::call(*h.bridge, message("get_app_version"));
  h.t.app->run_pending();  // dispatches all three in order
  // The synchronous call, sent last, is answered before the asynchronous ones.
  EXPECT_EQ(sync->answer(), ok("true"));
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  // The plain async body is still waiting for the flag, so no answer exists yet.
  EXPECT_FALSE(plain->answer().has_value());
  // Lets both async bodies finish; answer_of then waits for their answers.
  dispatched = true;
  EXPECT_EQ(h.answer_of(*plain), ok("true"));
  EXPECT_EQ(h.answer_of(*coroutine), ok("true"));
  EXPECT_TRUE(plain->answered_on_runtime_worker());
  EXPECT_TRUE(coroutine->answered_on_runtime_worker());
}

TEST(Dispatch, FailuresOfBodiesAreAnsweredVerbatim) {
  CommandSet set;
  // A failed Result is answered with its message unchanged.
  set.sync("get_app_version", []() -> Result<std::string> { return fail("Dictionary entry not found"); });
  // The exception's message is answered as it is, quotes included.
  set.sync("get_app_log", []() -> std::string { throw std::runtime_error("log \"ring\" broken"); });
  // An exception in an asynchronous body is answered the same way.
  set.async("get_settings", []() -> Status { throw std::runtime_error("disk gone"); });
  // The reply is not valid UTF-8, so writing it as JSON fails; offset 5 counts the opening quote
  // of the JSON string before "bad " and then the 0xff byte.
  set.sync("get_app_data_path", [] { return std::string("bad \xff byte"); });
  Harness h(std::move(set));
  EXPECT_EQ(h.call("get_app_version"), error("Dictionary entry not found"));
  EXPECT_EQ(h.call("get_app_log"), error("log \"ring\" broken"));
  EXPECT_EQ(h.call("get_settings"), error("disk gone"));
  EXPECT_EQ(h.call("get_app_data_path"),
            error("failed to write the reply as JSON: Invalid UTF-8 at byte offset 5"));
}

}  // namespace
}  // namespace dikto::commands
