/*
 * Keeps a local, opted-in record of language-model polishes, one compact JSON line per session.
 * write_llm_polish_session prepares the private folder and its README, strips known secrets from
 * the long texts of one PolishCaptureSession, cuts them to the byte limit, serializes the row,
 * appends it and then trims the file. The serialize_capture_* functions build the nested objects,
 * and the *_field_compact wrappers add each one as a keyed member, so rows keep a fixed key order.
 * capture_rows is the one reader of the file, so trimming and the status count see the same rows.
 * Clearing empties the sessions file but keeps the README.
 */
#include "diagnostics/polish_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::diagnostics {
namespace {

namespace fs = std::filesystem;
using Session = PolishCaptureSession;

// The status check also uses these names, to report the file paths, whether the README is present
// and how many rows there are.
constexpr std::string_view kSessionsFile = "sessions.jsonl";
constexpr std::string_view kReadmeFile = "README.md";

// An absent text is written as JSON null, so every key appears in every row whether or not its
// value was captured.
void optional_string(json::Writer& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

// The optional timings follow the same rule: an unmeasured recording_duration_ms or llm_ms becomes
// null rather than 0.
void optional_u32(json::Writer& w, const std::optional<std::uint32_t>& value) {
  if (value) {
    w.unsigned_integer(*value);
  } else {
    w.null();
  }
}

// Calls `each` on every text of the row that may be long or carry what the
// user said or copied.
template <class F>
void for_each_cut_text(Session& s, F&& each) {
  // Absent optional texts are skipped, so redaction and cutting never turn a missing value into an
  // empty string, and the serializer still writes null for it.
  const auto opt = [&each](std::optional<std::string>& value) {
    if (value) each(*value);
  };
  // Only texts are visited; ids, provider and model names, outcome, flags and timings are left
  // alone. The callback gets each string by reference and may replace it in place.
  each(s.dictation_profile.ai_instructions);
  each(s.stt.transcript);
  opt(s.context.app_name);
  opt(s.context.app_text);
  opt(s.context.field_text);
  opt(s.context.selected_text);
  opt(s.context.clipboard_text);
  opt(s.context.system_info);
  each(s.llm.system_prompt);
  each(s.llm.user_message);
  opt(s.llm.first_response);
  opt(s.llm.retry.system_prompt);
  opt(s.llm.retry.response);
  each(s.llm.text_kept_after_polish);
  each(s.text_injected);
}

// Appends `line` and then a line feed (two writes) to the file, created 0600.
Status append_row(const fs::path& file, std::string_view line) {
  // O_APPEND places every write at the current end of the file. The 0600 mode applies only when
  // O_CREAT makes a new file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(files::os_error_text(errno));
  (void)::fchmod(fd, 0600);
  Status status = ok();
  // The row and its line feed go out as two parts. Because the loop checks status, a failure in
  // the row also skips the line feed.
  for (std::string_view part : {line, std::string_view("\n")}) {
    while (!part.empty() && status) {
      const ssize_t n = ::write(fd, part.data(), part.size());
      // A short write resumes from where it stopped, and EINTR retries the same call. Any other
      // error records that errno's text and ends both loops.
      if (n < 0) {
        if (errno != EINTR) status = fail(files::os_error_text(errno));
        continue;
      }
      part.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // A close error is reported only when every write succeeded, so the first failure is the one
  // returned.
  if (::close(fd) != 0 && status) status = fail(files::os_error_text(errno));
  return status;
}

// The rows of a sessions file: lines without a trailing carriage return that
// hold more than white space and are valid UTF-8, oldest first.
std::vector<std::string_view> capture_rows(std::string_view contents) {
  std::vector<std::string_view> rows;
  std::size_t from = 0;
  // A last line without a line feed still counts. Example: "a\r\n  \nb" gives the rows "a" and
  // "b", because the carriage return is dropped and the blank middle line is skipped.
  while (from < contents.size()) {
    std::size_t nl = contents.find('\n', from);
    if (nl == std::string_view::npos) nl = contents.size();
    std::string_view line = contents.substr(from, nl - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines that fail UTF-8 validation are not counted. Trimming rebuilds the file from these rows
    // alone, so those lines are not copied into a trimmed file.
    if (!text::is_blank(line) && text::validate_utf8(line)) rows.push_back(line);
    // After the last line, nl + 1 reaches or passes contents.size(), which ends the loop.
    from = nl + 1;
  }
  return rows;
}

// Paths go through the lossy UTF-8 conversion, so the status reply gets text even for a path whose
// bytes do not decode.
std::string path_text(const fs::path& p) { return text::from_utf8_lossy(p.string()); }

}  // namespace

fs::path llm_polish_capture_dir(const fs::path& config_dir) { return config_dir / "diagnostics" / "llm-polish"; }

Result<fs::path> ensure_llm_polish_capture_dir(const fs::path& config_dir) {
  const fs::path dir = llm_polish_capture_dir(config_dir);
  // The private_mode flag asks for private folders. The failure message names the folder.
  if (Status made = files::create_dirs(dir, /*private_mode=*/true); !made) {
    return fail(fmt::format("Failed to create directory {}: {}", dir.string(), made.error()));
  }
  // The README is rewritten on every call, including before each row is written, so it states the
  // current constants. If this write fails, write_llm_polish_session writes no row.
  if (Status written = files::write_atomic(dir / kReadmeFile, capture_readme_text(), {.secret = true}); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return dir;
}

std::string capture_readme_text() {
  // Placeholders {0} to {4} are filled in argument order: the schema version, the temperature, the
  // prompt stack label, the text limit in bytes and the maximum row count. {0} is used twice.
  return fmt::format(
      R"(# Dikto LLM polish capture

**Privacy:** this folder holds plain-text dictation transcripts, application context (including the clipboard and the selection when those are enabled) and the full prompts sent to the language model. The data stays on this machine and is never uploaded. Turn the setting off and use **Clear sessions** when you are done.

**Schema version:** {0}

## When a row is written

A row is appended only when all of these hold:

- the capture setting is on;
- the active mode has context enabled;
- the pipeline actually calls the language model.

Modes with improvement but without context are not captured, nor are sessions in sensitive applications, which skip context and the model. The setting is independent of logging.

## Pipeline (four text fields)

The four texts are not synonyms. In the order of the flow:

1. `stt.transcript`: the raw speech-to-text result.
2. `llm.first_response`: the model's exact first reply (it may be a rewrite, a loop or a refusal).
3. `llm.text_kept_after_polish`: usually the first or the retry reply; the transcript on failure or fallback.
4. `text_injected`: after local formatting; what is typed into the target application.

Recording → `stt.transcript` → `llm.first_response` → `llm.text_kept_after_polish` → `text_injected`

## Field glossary

| Field | Meaning |
|---|---|
| `schema_version` | capture format version ({0}) |
| `captured_at` | UTC time the row was built (RFC 3339) |
| `dictation_profile.id` | the active mode's identifier |
| `dictation_profile.name` | the active mode's name |
| `dictation_profile.improve_enabled` | the mode's improve switch |
| `dictation_profile.context_enabled` | the mode's context switch |
| `dictation_profile.app_content_depth` | "off", "label", "focused" or "extended" |
| `dictation_profile.ai_instructions` | the mode instructions actually used (empty when improve is off, the default instructions when the mode has none) |
| `timing.recording_duration_ms` | length of the audio recording |
| `timing.stt_ms` | wall time of speech-to-text |
| `timing.llm_ms` | wall time of the language-model calls, including a retry |
| `timing.total_ms` | from the start of processing to the text being ready to type |
| `stt.provider` | the speech engine's provider |
| `stt.model` | the speech model |
| `stt.transcript` | the raw transcript before polishing |
| `context.app_name` | the foreground application's label shared with the model |
| `context.app_text` | broader application or window content when the depth allows |
| `context.field_text` | text of the focused input field |
| `context.selected_text` | the highlighted selection |
| `context.clipboard_text` | a snapshot of the clipboard when enabled |
| `context.system_info` | the optional system information text |
| `llm.provider` | provider of the language model used |
| `llm.model` | the model used |
| `llm.temperature` | the sampling temperature ({1}) |
| `llm.prompt_stack_version` | label of the prompt design ("{2}") |
| `llm.system_prompt` | the exact system text sent to the model |
| `llm.user_message` | the exact user text sent (the transcript and an optional selection block) |
| `llm.first_response` | the model's reply to the first call |
| `llm.retry.used` | whether the strict retry after a refusal ran |
| `llm.retry.system_prompt` | the retry's system text |
| `llm.retry.response` | the retry's reply |
| `llm.outcome` | "success", "retry_success", "fallback_to_stt" or "error" |
| `llm.text_kept_after_polish` | the text kept after the model step, before local formatting |
| `text_injected` | the final text passed to the text injector |

Texts longer than {3} bytes are cut and marked "…[truncated N chars]".

## Using rows for prompt evals

- Compare `stt.transcript` with `text_injected` to see what the whole pipeline changed.
- Inspect `llm.system_prompt`, `dictation_profile.ai_instructions` and the `context` texts the model saw.
- Filter on `llm.outcome` and `llm.retry.used` to find refusals and fallbacks.
- Stream `sessions.jsonl` line by line: every line is one complete JSON object.

## Files

- `README.md`: this file.
- `sessions.jsonl`: one UTF-8 JSON object per line, at most {4} rows or about 25 MiB; the oldest rows are dropped.

Turning the setting off stops writing; **Clear sessions** wipes `sessions.jsonl` without removing this README.
)",
      kCaptureSchemaVersion, kCaptureTemperature, kCapturePromptStackVersion, kCaptureTextLimit, kCaptureMaxRows);
}

std::string truncate_capture_text(std::string_view text) {
  // A text of exactly kCaptureTextLimit bytes is kept whole.
  if (text.size() <= kCaptureTextLimit) return std::string(text);
  // Example: if byte 32768 is the second byte of a two-byte character that starts at 32767, cut
  // becomes 32767 and the character is dropped whole. text[cut] is in range because the text is
  // longer than the limit.
  std::size_t cut = kCaptureTextLimit;
  // Back to the first byte of the character that spans the limit.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The number in the marker counts bytes removed, not characters: a 40000-byte text cut at 32768
  // reports 7232. With the marker added, the result is longer than the limit.
  return fmt::format("{}\n…[truncated {} chars]", text.substr(0, cut), text.size() - cut);
}

Session truncate_capture_fields(Session session) {
  // The size check skips rebuilding texts that are already within the limit.
  for_each_cut_text(session, [](std::string& t) {
    if (t.size() > kCaptureTextLimit) t = truncate_capture_text(t);
  });
  return session;
}

void serialize_capture_stt(json::Writer& w, const Session::Stt& stt) {
  w.begin_object();
  w.key("provider");
  w.string(stt.provider);
  w.key("model");
  w.string(stt.model);
  w.key("transcript");
  w.string(stt.transcript);
  w.end_object();
}

void serialize_capture_context(json::Writer& w, const Session::Context& c) {
  w.begin_object();
  // The table fixes the key order of the context object. Every key is written, and an absent text
  // becomes null.
  const std::pair<std::string_view, const std::optional<std::string>*> members[] = {
      {"app_name", &c.app_name},           {"app_text", &c.app_text},
      {"field_text", &c.field_text},       {"selected_text", &c.selected_text},
      {"clipboard_text", &c.clipboard_text}, {"system_info", &c.system_info}};
  for (const auto& [key, value] : members) {
    w.key(key);
    optional_string(w, *value);
  }
  w.end_object();
}

void serialize_capture_retry(json::Writer& w, const Session::Retry& retry) {
  w.begin_object();
  w.key("used");
  w.boolean(retry.used);
  w.key("system_prompt");
  optional_string(w, retry.system_prompt);
  w.key("response");
  optional_string(w, retry.response);
  w.end_object();
}

void serialize_capture_llm(json::Writer& w, const Session::Llm& llm) {
  w.begin_object();
  w.key("provider");
  w.string(llm.provider);
  w.key("model");
  w.string(llm.model);
  w.key("temperature");
  // The double is narrowed to float and written through the float path. NaN or infinity becomes
  // null, because JSON has no number for them.
  const auto temperature = static_cast<float>(llm.temperature);
  if (std::isfinite(temperature)) {
    w.f32(temperature);
  } else {
    w.null();
  }
  w.key("prompt_stack_version");
  w.string(llm.prompt_stack_version);
  w.key("system_prompt");
  w.string(llm.system_prompt);
  w.key("user_message");
  w.string(llm.user_message);
  w.key("first_response");
  optional_string(w, llm.first_response);
  // The retry object sits between first_response and outcome, and the wrapper adds its "retry"
  // key.
  serialize_retry_field_compact(w, llm.retry);
  w.key("outcome");
  w.string(llm.outcome);
  w.key("text_kept_after_polish");
  w.string(llm.text_kept_after_polish);
  w.end_object();
}

// Each wrapper writes its key and then the nested object, so it must be called while the writer is
// inside an object, at the point where the next member belongs.
void serialize_stt_field_compact(json::Writer& w, const Session::Stt& stt) {
  w.key("stt");
  serialize_capture_stt(w, stt);
}
void serialize_context_field_compact(json::Writer& w, const Session::Context& context) {
  w.key("context");
  serialize_capture_context(w, context);
}
void serialize_llm_field_compact(json::Writer& w, const Session::Llm& llm) {
  w.key("llm");
  serialize_capture_llm(w, llm);
}
void serialize_retry_field_compact(json::Writer& w, const Session::Retry& retry) {
  w.key("retry");
  serialize_capture_retry(w, retry);
}

std::string serialize_polish_capture_session(const Session& s) {
  std::string out;
  // The compact layout keeps the whole row on one line, which the line-per-row sessions file and
  // capture_rows depend on.
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("schema_version");
  // The version comes from the session rather than from kCaptureSchemaVersion, so the row reports
  // whatever the caller set.
  w.unsigned_integer(s.schema_version);
  w.key("captured_at");
  w.string(s.captured_at);
  w.key("dictation_profile");
  const Session::Profile& p = s.dictation_profile;
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("name");
  w.string(p.name);
  w.key("improve_enabled");
  w.boolean(p.improve_enabled);
  w.key("context_enabled");
  w.boolean(p.context_enabled);
  w.key("app_content_depth");
  w.string(p.app_content_depth);
  w.key("ai_instructions");
  w.string(p.ai_instructions);
  w.end_object();
  w.key("timing");
  w.begin_object();
  w.key("recording_duration_ms");
  optional_u32(w, s.timing.recording_duration_ms);
  w.key("stt_ms");
  w.unsigned_integer(s.timing.stt_ms);
  w.key("llm_ms");
  optional_u32(w, s.timing.llm_ms);
  w.key("total_ms");
  w.unsigned_integer(s.timing.total_ms);
  w.end_object();
  // stt, context and llm follow timing in the same order as the struct's members.
  serialize_stt_field_compact(w, s.stt);
  serialize_context_field_compact(w, s.context);
  serialize_llm_field_compact(w, s.llm);
  w.key("text_injected");
  w.string(s.text_injected);
  w.end_object();
  return out;
}

Status write_llm_polish_session(const fs::path& config_dir, Session session) {
  // The folder and README are prepared first; if that fails, no row is written.
  auto dir = ensure_llm_polish_capture_dir(config_dir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Secrets first: a cut could otherwise split one and keep its head.
  for_each_cut_text(session, [](std::string& t) { t = log::redact_secrets(std::move(t)); });
  // Cutting runs on the already redacted texts, so a text that redaction shortened may now fit
  // under the limit.
  const std::string line = serialize_polish_capture_session(truncate_capture_fields(std::move(session)));
  const fs::path sessions = *dir / kSessionsFile;
  // The row is appended before trimming, so it counts toward both limits and is the last row kept.
  // A trim failure is returned even though the row is already on disk.
  if (Status appended = append_row(sessions, line); !appended) return appended;
  return trim_llm_polish_sessions(sessions);
}

Status trim_llm_polish_sessions(const fs::path& sessions_path) {
  std::error_code ec;
  // A status error or a missing file is treated as nothing to trim.
  const auto status = fs::status(sessions_path, ec);
  if (ec || !fs::exists(status)) return ok();
  auto contents = files::read_file(sessions_path);
  if (!contents) return std::unexpected(std::move(contents.error()));
  std::vector<std::string_view> rows = capture_rows(*contents);
  // When both limits hold, the file is left untouched, blank and invalid lines included. The byte
  // check uses the raw file size.
  if (rows.size() <= kCaptureMaxRows && contents->size() <= kCaptureMaxBytes) return ok();

  // Example: with 130 rows, the newest 100 are kept and first is 30.
  std::size_t first = rows.size() > kCaptureMaxRows ? rows.size() - kCaptureMaxRows : 0;
  std::uint64_t joined = 0;
  // joined is the size of the kept rows joined by line feeds, with no final one: rows of 10 and 20
  // bytes give 31.
  for (std::size_t i = first; i < rows.size(); ++i) joined += rows[i].size() + (i > first ? 1 : 0);
  // Oldest rows are dropped while the total is at or above the byte limit, but the newest row
  // stays even when it alone passes the limit. Each drop removes the row and one separating line
  // feed.
  while (rows.size() - first > 1 && joined >= kCaptureMaxBytes) {
    joined -= rows[first].size() + 1;
    ++first;
  }
  std::string kept;
  // Each kept row ends with a line feed, so the new file holds joined + 1 bytes. Carriage returns
  // removed by capture_rows are not restored.
  kept.reserve(joined + 1);
  for (std::size_t i = first; i < rows.size(); ++i) {
    kept.append(rows[i]);
    kept += '\n';
  }
  return files::write_atomic(sessions_path, kept, {.secret = true});
}

Status clear_llm_polish_captures(const fs::path& config_dir) {
  const fs::path sessions = llm_polish_capture_dir(config_dir) / kSessionsFile;
  std::error_code ec;
  // A missing file stays missing rather than being created empty; an error from exists also skips
  // the write.
  if (fs::exists(sessions, ec)) {
    if (Status emptied = files::write_atomic(sessions, "", {.secret = true}); !emptied) return emptied;
  }
  (void)ensure_llm_polish_capture_dir(config_dir);
  return ok();
}

Result<PolishCaptureStatus> llm_polish_capture_status(const fs::path& config_dir) {
  const fs::path dir = llm_polish_capture_dir(config_dir);
  // The three paths are filled even when nothing exists on disk.
  PolishCaptureStatus status{path_text(dir), path_text(dir / kSessionsFile), path_text(dir / kReadmeFile)};
  std::error_code ec;
  // Errors from these checks leave readme_present false. A sessions file that is missing or cannot
  // be read leaves record_count at 0.
  status.readme_present = fs::is_regular_file(dir / kReadmeFile, ec);
  if (fs::exists(dir / kSessionsFile, ec)) {
    if (auto contents = files::read_file(dir / kSessionsFile)) status.record_count = capture_rows(*contents).size();
  }
  return status;
}

std::string serialize_polish_capture_status(const PolishCaptureStatus& s) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("dir_path");
  w.string(s.dir_path);
  w.key("sessions_path");
  w.string(s.sessions_path);
  w.key("readme_path");
  w.string(s.readme_path);
  w.key("readme_present");
  w.boolean(s.readme_present);
  w.key("record_count");
  w.unsigned_integer(s.record_count);
  w.end_object();
  return out;
}

}  // namespace dikto::diagnostics
