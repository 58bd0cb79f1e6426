/*
 * Examines config.json in a configuration folder without the settings reader. It reads the raw
 * bytes, checks that they are UTF-8, and walks the top-level object with a streaming JSON reader.
 * It keeps four keys, skips every other value whole and checks the text's syntax along the way.
 * The kept values fill a ConfigDiagnostic, and independent checks then add warnings and
 * recommendations. A missing, unreadable or malformed file stops the analysis early with a report
 * built by not_examined. The record definition fixes the JSON key names and their order for
 * serialization.
 */
#include "diagnostics/config_diagnostic.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json/codecs.hpp"
#include "core/json/messages.hpp"
#include "core/json/record.hpp"
#include "core/json/text_reader.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "diagnostics/redact.hpp"

namespace dikto::diagnostics {
namespace {

// Built once on first call. The field order here is the key order of the serialized JSON.
const json::RecordDef<ConfigDiagnostic>& config_diagnostic_def() {
  using R = ConfigDiagnostic;
  using json::field;
  using Bool = json::BoolCodec;
  using Str = json::StringCodec;
  using OptStr = json::OptionalCodec<json::StringCodec>;
  using Strings = json::ListCodec<json::StringCodec>;
  static const json::RecordDef<R> def{"ConfigDiagnostic", {
      field<&R::config_path, Str>("config_path"),
      field<&R::config_exists, Bool>("config_exists"),
      field<&R::hotkey, OptStr>("hotkey"),
      field<&R::toggle_hotkey, OptStr>("toggle_hotkey"),
      field<&R::dictation_enabled, Bool>("dictation_enabled"),
      field<&R::recording_mode, Str>("recording_mode"),
      field<&R::parsing_errors, Strings>("parsing_errors"),
      field<&R::warnings, Strings>("warnings"),
      field<&R::recommendations, Strings>("recommendations"),
  }};
  return def;
}

constexpr std::string_view kAnalyzerTarget = "dikto_voice::diagnostics::config_analyzer";

// The whole file as UTF-8 text, or the system's (or the decoder's) reason.
Result<std::string> read_utf8(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor from leaking into child processes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(files::os_error_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried instead of reported.
      if (errno == EINTR) continue;
      // errno is saved before close, which can overwrite it.
      const int err = errno;
      ::close(fd);
      return fail(files::os_error_text(err));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Validation runs only after the whole file is read, so a multibyte sequence split across 64 KiB
  // reads is not rejected.
  if (!text::validate_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// Reads one value of any kind; containers use the reader's nesting budget.
Status read_any(json::TextReader& r) {
  // Walks nested values with an explicit stack of open containers instead of recursion. Each level
  // records whether it is an object, plus a first flag that is handed to the reader on every step.
  struct Level {
    bool object;
    bool first = true;
  };
  std::vector<Level> open;
  for (;;) {
    const auto c = r.peek_ws();
    // An opening bracket enters a container; anything else must be one complete scalar, which
    // check_value consumes.
    if (c == '{' || c == '[') {
      if (auto entered = r.enter(); !entered) return entered;
      open.push_back({*c == '{'});
    } else if (auto scalar = r.check_value(); !scalar) {
      return scalar;
    }
    // On to the next value, closing the containers that end here.
    for (;;) {
      // Example "[1,[]]": enter the outer array, next_element yields 1, a scalar; next_element
      // enters the inner array, which closes at once; the outer array then closes and the stack is
      // empty.
      if (open.empty()) return ok();
      Level& top = open.back();
      if (top.object) {
        auto key = r.next_key(top.first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (*key) {
          if (auto colon = r.colon(); !colon) return colon;
          // A key and its colon were read, so the outer loop reads that member's value.
          break;
        }
        if (auto closed = r.end_object(); !closed) return closed;
      } else {
        auto more = r.next_element(top.first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) break;
        if (auto closed = r.end_array(); !closed) return closed;
      }
      r.leave();
      open.pop_back();
    }
  }
}

// What the top-level value holds of the four keys the analysis reads.
struct TopLevel {
  std::optional<std::string> hotkey;
  std::optional<std::string> toggle_hotkey;
  // These defaults stand when a key is absent: dictation off, recording mode "Both", no hotkeys.
  bool dictation_enabled = false;
  std::string recording_mode = "Both";
};

// A value of a kept key: a string, a boolean, null, or anything else (read
// whole and named by its first byte).
struct KeptValue {
  std::optional<std::string> text;
  std::optional<bool> flag;
  bool null = false;
};

Result<KeptValue> read_kept(json::TextReader& r) {
  KeptValue v;
  const auto c = r.peek_ws();
  // Dispatches on the first non-space character. Numbers, objects and arrays are consumed by
  // read_any and leave all three members unset.
  if (c == '"') {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    v.text = std::move(*s);
  } else if (c == 't' || c == 'f') {
    auto b = r.read_bool();
    if (!b) return std::unexpected(std::move(b.error()));
    v.flag = *b;
  } else if (c == 'n') {
    if (auto n = r.read_null("unit"); !n) return std::unexpected(std::move(n.error()));
    v.null = true;
  } else if (auto other = read_any(r); !other) {
    return std::unexpected(std::move(other.error()));
  }
  return v;
}

// A repeated key's last value wins.
Result<TopLevel> read_top_level(std::string_view text) {
  json::TextReader r(text);
  TopLevel top;
  // A top-level value that is not an object is still read and checked, but yields only the
  // defaults.
  if (r.peek_ws() != '{') {
    if (auto any = read_any(r); !any) return std::unexpected(std::move(any.error()));
  } else {
    if (auto entered = r.enter(); !entered) return std::unexpected(std::move(entered.error()));
    bool first = true;
    for (;;) {
      auto key_view = r.next_key(first);
      if (!key_view) return std::unexpected(std::move(key_view.error()));
      if (!*key_view) break;
      const std::string key(**key_view);
      if (auto colon = r.colon(); !colon) return std::unexpected(std::move(colon.error()));
      const bool kept =
          key == "hotkey" || key == "toggle_dictation_hotkey" || key == "dictation_enabled" || key == "recording_mode";
      // Values of any other key are read whole so that syntax errors in them still fail the parse.
      if (!kept) {
        if (auto any = read_any(r); !any) return std::unexpected(std::move(any.error()));
        continue;
      }
      auto value = read_kept(r);
      if (!value) return std::unexpected(std::move(value.error()));
      if (key == "hotkey") {
        // A non-string value clears the hotkey. Because the last value wins,
        // {"hotkey":"F9","hotkey":null} gives no hotkey.
        top.hotkey = value->text;
      } else if (key == "toggle_dictation_hotkey") {
        top.toggle_hotkey = value->text;
      } else if (key == "dictation_enabled") {
        // Any non-boolean value counts as false.
        top.dictation_enabled = value->flag.value_or(false);
      } else {
        // A string is used as given, null means "Both", and any other kind becomes "Unknown".
        // Example: "recording_mode": 3 gives "Unknown", which check_recording_mode then skips.
        top.recording_mode = value->text ? *value->text : value->null ? "Both" : "Unknown";
      }
    }
    if (auto closed = r.end_object(); !closed) return std::unexpected(std::move(closed.error()));
    r.leave();
  }
  // finish must succeed after the value, or the whole parse fails.
  if (auto finished = r.finish(); !finished) return std::unexpected(std::move(finished.error()));
  return top;
}

// Mode "Unknown" here keeps the report free of recording-mode warnings; the hotkeys stay unset and
// dictation stays false.
ConfigDiagnostic not_examined(std::string path, bool exists, std::string error, std::vector<std::string> advice) {
  ConfigDiagnostic d;
  d.config_path = std::move(path);
  d.config_exists = exists;
  d.recording_mode = "Unknown";
  d.parsing_errors = {std::move(error)};
  d.recommendations = std::move(advice);
  return d;
}

// "Ctrl+K" counts as two parts and "F9" does not. Any plus sign is enough, so "Ctrl+" passes.
bool has_plus(const std::string& hotkey) { return hotkey.find('+') != std::string::npos; }

// Names are compared case-sensitively, so "toggle" gets the unexpected-value warning.
void check_recording_mode(ConfigDiagnostic& d) {
  const std::string& mode = d.recording_mode;
  if (mode == "Unknown") return;
  if (mode == "Toggle") {
    if (!d.toggle_hotkey) d.warnings.emplace_back("Recording mode is Toggle but no toggle hotkey is set.");
  } else if (mode == "Hold") {
    if (!d.hotkey) d.warnings.emplace_back("Recording mode is Hold but no hold hotkey is set.");
  } else if (mode == "Both") {
    if (!d.hotkey) d.warnings.emplace_back("Recording mode is Both (default) but no hold hotkey is set.");
    if (!d.toggle_hotkey) d.warnings.emplace_back("Recording mode is Both (default) but no toggle hotkey is set.");
  } else {
    d.warnings.push_back("Unexpected recording_mode value: " + mode);
  }
}

}  // namespace

std::string debug_hotkey(const std::optional<std::string>& hotkey) {
  if (!hotkey) return "None";
  // The reader's found-text is `string "..."` with the same escapes.
  constexpr std::string_view kPrefix = "string ";
  // Drops the 7-character prefix. Example: "Ctrl+K" gives Some("Ctrl+K").
  return "Some(" + json::found_string(*hotkey).substr(kPrefix.size()) + ")";
}

Result<ConfigDiagnostic> analyze_config(const Result<std::filesystem::path>& config_dir) {
  // Only a missing folder fails the call; every problem with the file comes back as a report.
  if (!config_dir) return std::unexpected(config_dir.error());
  const std::filesystem::path file = *config_dir / "config.json";
  const std::string path = app_log::display_config_path(text::from_utf8_lossy(file.native()));
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // A status error is treated the same as a missing file.
  const bool exists = !ec && std::filesystem::exists(status);
  log::info(kAnalyzerTarget, "[DIAGNOSTIC] Config path: {}, exists: {}", path, exists);
  if (!exists) {
    return not_examined(path, false, "Config file not found",
                        {"Run Dikto at least once to create a default config.", "Expected file at: " + path});
  }
  auto text = read_utf8(file);
  if (!text) {
    return not_examined(path, true, "Failed to read config: " + text.error(), {"Check file permissions."});
  }
  auto top = read_top_level(*text);
  if (!top) {
    return not_examined(path, true, "Failed to parse JSON: " + top.error(),
                        {"Config may be corrupted. Back up and remove config.json, then restart Dikto."});
  }
  ConfigDiagnostic d;
  d.config_path = path;
  d.config_exists = true;
  d.hotkey = std::move(top->hotkey);
  d.toggle_hotkey = std::move(top->toggle_hotkey);
  d.dictation_enabled = top->dictation_enabled;
  d.recording_mode = std::move(top->recording_mode);
  log::info(kAnalyzerTarget, "[DIAGNOSTIC] hotkey={} toggle={} dictation_enabled={} recording_mode={}",
            debug_hotkey(d.hotkey), debug_hotkey(d.toggle_hotkey), d.dictation_enabled, d.recording_mode);

  // The checks below are independent and add to the same lists, so one file can collect several
  // warnings.
  if (!d.dictation_enabled) {
    d.warnings.emplace_back("Dictation is disabled in config — hotkeys will not start recording.");
    d.recommendations.emplace_back("Enable dictation in Settings or set dictation_enabled to true.");
  }
  if (!d.hotkey && !d.toggle_hotkey) {
    d.warnings.emplace_back("No hold or toggle hotkey is configured.");
    d.recommendations.emplace_back("Configure at least one dictation hotkey in Settings.");
  }
  if (d.hotkey) {
    const std::string lower = text::to_lower(*d.hotkey);
    // A case-insensitive substring match on the hold hotkey only, so "Meta+Space" and "LWin+K"
    // both trigger it.
    if (lower.find("win") != std::string::npos || lower.find("meta") != std::string::npos) {
      d.recommendations.emplace_back(
          "This hotkey uses the Windows key — ensure Group Policy / registry is not blocking it (e.g. NoWinKeys).");
    }
    if (!has_plus(*d.hotkey)) {
      d.warnings.push_back("Hold hotkey \"" + *d.hotkey +
                           "\" has fewer than two parts — use modifier+key (e.g. Ctrl+Win).");
    }
  }
  if (d.toggle_hotkey && !has_plus(*d.toggle_hotkey)) {
    d.warnings.push_back("Toggle hotkey \"" + *d.toggle_hotkey + "\" has fewer than two parts — use modifier+key.");
  }
  check_recording_mode(d);
  return d;
}

// Written through the static record definition above.
std::string serialize_config_diagnostic(const ConfigDiagnostic& diagnostic) {
  return json::write_text<json::RecordCodec<ConfigDiagnostic, &config_diagnostic_def>>(diagnostic,
                                                                                      json::Layout::Compact);
}

}  // namespace dikto::diagnostics
