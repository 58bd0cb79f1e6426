/*
 * Delivers a finished text into the focused application, either by typing it through a key
 * synthesizer on the blocking pool or by writing it to the clipboard, checking it, sending Ctrl+V
 * and restoring the earlier clipboard content. inject_text picks the path and retries, sharing one
 * TypedText progress record across typing attempts and one clipboard snapshot across paste
 * attempts. Typing resumes from that record, and a paste whose Ctrl+V went out ends the retries.
 * The remaining functions are single key operations and clipboard helpers built on the same
 * synthesizer and clipboard interfaces.
 */
#include "delivery/injection.hpp"

#include <array>

#include <fmt/format.h>

#include "config/privacy.hpp"
#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::delivery {
namespace {

constexpr std::string_view kInjectionTarget = "dikto_voice::injection";
// After Ctrl+V the clipboard is first read after 350 ms, then polled up to kExtraChecks more times
// 100 ms apart, so the restore comes at most 650 ms after the paste.
constexpr std::uint64_t kFirstCheckMs = 350;
constexpr std::uint64_t kCheckIntervalMs = 100;
constexpr int kExtraChecks = 3;

// A failed read becomes an empty string, so the comparison against a non-empty wanted text fails
// instead of needing its own error path.
std::string read_text_or_empty(platform::Clipboard& clipboard) {
  auto text = clipboard.text();
  return text ? std::move(*text) : std::string();
}

// Event failures of the key operations are reported as kSynthName, a colon and the cause.
std::string event_error(const std::string& cause) { return fmt::format("{}: {}", kSynthName, cause); }

}  // namespace

std::string_view injection_method_name(config::InjectionMethod method) {
  switch (method) {
    case config::InjectionMethod::Keystrokes: return "Keystrokes";
    case config::InjectionMethod::Clipboard: return "Clipboard";
    case config::InjectionMethod::AccessibilityAPI: return "AccessibilityAPI";
    case config::InjectionMethod::Auto: return "Auto";
  }
  // Reached only for a value outside the four enumerators; the switch returns for each of them.
  return "Auto";
}

config::InjectionMethod effective_injection_method(config::InjectionMethod method) {
  // Only Auto is remapped, so AccessibilityAPI passes through unchanged; inject_text then sends it
  // down the paste path like Clipboard.
  return method == config::InjectionMethod::Auto ? config::InjectionMethod::Clipboard : method;
}

// ---- typing -----------------------------------------------------------------------------

Status type_text(const SynthFactory& make_synth, async::Waits& waits, std::string_view text,
                 std::uint64_t keystroke_delay_ms, TypedText* done) {
  auto synth = Synthesizer::create(make_synth);
  if (!synth) return fail(synth.error());
  // Types the part of the text that starts at byte `start`; notes how far it got.
  auto type = [&](std::size_t start, std::string_view part) {
    // Each call starts from zero bytes but carries the pending half, so a character whose first
    // UTF-16 half already went out is finished before the new part.
    TypedText typed{0, done->half};
    Status s = synth->text(part, &typed);
    *done = {start + typed.bytes, typed.half};
    return s;
  };
  // The first attempt's position comes from the TypedText that inject_text creates; a retry starts
  // wherever the failed attempt left off, possibly mid-line.
  std::size_t pos = done->bytes;
  while (true) {
    // find returns npos when no newline follows, and min clamps it to the end, which marks the
    // last line. For "ab\ncd" from pos 0, line_end is 2 and the line is "ab"; from pos 3, line_end
    // is 5 and the loop then ends.
    const std::size_t line_end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, line_end - pos);
    if (keystroke_delay_ms == 0) {
      if (!line.empty()) {
        if (Status s = type(pos, line); !s) return fail("Failed to type text: ", s.error());
      }
    } else {
      // decode_utf8_at gives the byte length of the code point at i, so a multi-byte character
      // such as the two bytes of "é" is always sent whole. The delay falls between characters, not
      // before the first one.
      for (std::size_t i = 0; i < line.size();) {
        if (i > 0) waits.sleep_ms(keystroke_delay_ms);
        const std::size_t length = text::decode_utf8_at(line, i).length;
        if (Status s = type(pos + i, line.substr(i, length)); !s) return fail("Failed to type text: ", s.error());
        i += length;
      }
    }
    if (line_end == text.size()) break;
    bool down_sent = false;
    Status s = synth->click(VK_RETURN, &down_sent);
    // Return counts as delivered once its key-down went out, even if the click then failed, so a
    // retry cannot send a second Return.
    if (down_sent) *done = {line_end + 1, false};
    if (!s) return fail("Failed to type Return: ", s.error());
    if (keystroke_delay_ms > 0) waits.sleep_ms(keystroke_delay_ms);
    pos = line_end + 1;
  }
  return ok();
}

// ---- clipboard --------------------------------------------------------------------------

std::string normalize_newlines(std::string_view text) {
  // Compares in a canonical form: NFC, then trimmed, then each CR that directly precedes an LF is
  // dropped. "a\r\nb " becomes "a\nb"; a lone CR is kept.
  const std::string nfc = text::to_nfc(text);
  const std::string_view trimmed = text::trim(nfc);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') continue;
    out.push_back(trimmed[i]);
  }
  return out;
}

ClipboardSnapshot snapshot_clipboard(platform::Clipboard& clipboard) {
  // An image is preferred over text. When the clipboard has neither, monostate is kept, and
  // restore_clipboard leaves the clipboard as it is.
  if (auto image = clipboard.image()) return std::move(*image);
  if (auto text = clipboard.text()) return std::move(*text);
  return std::monostate{};
}

void restore_clipboard(platform::Clipboard& clipboard, const ClipboardSnapshot& snapshot) {
  if (const auto* text = std::get_if<std::string>(&snapshot)) {
    if (auto s = clipboard.set_text(*text); !s) log::warn(kInjectionTarget, "Failed to restore clipboard text: {}", s.error());
  } else if (const auto* image = std::get_if<platform::ClipboardImage>(&snapshot)) {
    if (auto s = clipboard.set_image(*image); !s) log::warn(kInjectionTarget, "Failed to restore clipboard image: {}", s.error());
  }
}

void set_clipboard_privacy_formats(platform::Clipboard& clipboard) {
  static constexpr std::array<std::uint8_t, 1> kByte{0};
  static constexpr std::array<std::uint8_t, 4> kWord{0, 0, 0, 0};
  const std::array<platform::ClipboardMark, 4> marks{{
      {"ExcludeClipboardContentFromMonitorProcessing", kByte},
      {"CanIncludeInClipboardHistory", kWord},
      {"CanUploadToCloudClipboard", kWord},
      {"Clipboard Viewer Ignore", kByte},
  }};
  // add_marks yields one success flag per mark. The loop is bounded by both sizes, so a shorter
  // flag list never indexes past its end.
  auto set = clipboard.add_marks(marks);
  if (!set) {
    log::warn(kInjectionTarget, "clipboard privacy formats: OpenClipboard failed");
    return;
  }
  for (std::size_t i = 0; i < marks.size() && i < set->size(); ++i) {
    if (!(*set)[i]) log::warn(kInjectionTarget, "clipboard privacy formats: SetClipboardData failed for {}", marks[i].format);
  }
}

boost::asio::awaitable<PasteOutcome> paste_via_clipboard(const DeliveryDesktop& desktop, std::string_view text,
                                                         const ClipboardSnapshot& saved) {
  platform::Clipboard& clipboard = *desktop.clipboard;
  PasteOutcome out;
  if (Status s = clipboard.set_text(text); !s) {
    out.status = fail("Failed to set clipboard: ", s.error());
    co_return out;
  }
  set_clipboard_privacy_formats(clipboard);
  // wanted is computed once, and every read-back is normalised the same way before comparing, so
  // trimming and CR LF differences do not count as a mismatch.
  const std::string wanted = normalize_newlines(text);
  // The verification error when the clipboard does not hold the text.
  auto differs = [&]() -> std::optional<std::string> {
    const std::string read = read_text_or_empty(clipboard);
    if (normalize_newlines(read) == wanted) return std::nullopt;
    return fmt::format("Clipboard verification failed: set {} chars but read back {} chars", text.size(), read.size());
  };
  if (auto failed = differs()) {
    log::warn(kInjectionTarget, "{}", *failed);
    // Another program may have written the clipboard in between. Its text must
    // never be pasted in place of ours: write once more, and without our text
    // on the clipboard the attempt fails before Ctrl+V.
    if (Status s = clipboard.set_text(text); !s) {
      out.status = fail("Failed to set clipboard: ", s.error());
      co_return out;
    }
    set_clipboard_privacy_formats(clipboard);
    // A second mismatch fails with keys_sent still false, so inject_text may try the whole paste
    // again.
    if (auto again = differs()) {
      out.status = fail(*again);
      co_return out;
    }
  }
  {
    // The block ends the synthesizer's lifetime before the pause that follows.
    auto synth = Synthesizer::create(desktop.make_synth);
    if (!synth) {
      out.status = fail(synth.error());
      co_return out;
    }
    if (Status s = synth->press(VK_CONTROL); !s) {
      out.status = fail("Failed to press modifier: ", s.error());
      co_return out;
    }
    // keys_sent is set through the pointer by the click itself. A failure after that point, such
    // as releasing Control, still marks the paste as sent, and it is not repeated.
    if (Status s = synth->click(VK_V, &out.keys_sent); !s) {
      out.status = fail("Failed to press v: ", s.error());
      co_return out;
    }
    if (Status s = synth->release(VK_CONTROL); !s) {
      out.status = fail("Failed to release modifier: ", s.error());
      co_return out;
    }
  }
  // If the text is gone by the first check, the content on the clipboard now came from someone
  // else, and writing the snapshot back would overwrite it.
  co_await desktop.waits->pause_ms(kFirstCheckMs);
  auto after = clipboard.text();
  if (!after || normalize_newlines(*after) != wanted) {
    log::debug(kInjectionTarget, "Clipboard already changed after paste, skipping restore");
    co_return out;
  }
  // A change during these polls only ends the polling early; the restore below runs whether the
  // loop breaks or finishes.
  for (int check = 1; check <= kExtraChecks; ++check) {
    co_await desktop.waits->pause_ms(kCheckIntervalMs);
    if (normalize_newlines(read_text_or_empty(clipboard)) != wanted) {
      log::debug(kInjectionTarget, "Clipboard consumed by app after {} extra polls", check);
      break;
    }
  }
  restore_clipboard(clipboard, saved);
  co_return out;
}

// ---- delivery ---------------------------------------------------------------------------

boost::asio::awaitable<Status> inject_text(const DeliveryDesktop& desktop, std::string_view text,
                                           const config::FormattingConfig& formatting) {
  const config::InjectionMethod method = effective_injection_method(formatting.injection_method);
  const std::uint64_t keystroke_delay_ms = formatting.keystroke_delay_ms;
  const std::uint32_t attempts = formatting.retry_attempts;
  const std::uint64_t retry_delay_ms = formatting.retry_delay_ms;
  log::debug(kInjectionTarget, "Injecting {} chars via {}", text.size(), injection_method_name(method));
  // Runs once per delivery, before any attempt.
  if (desktop.release_stuck_modifiers) desktop.release_stuck_modifiers();

  std::optional<std::string> last_error;
  std::optional<ClipboardSnapshot> saved;               // taken once, before the first paste
  auto typed = std::make_shared<TypedText>();           // how much of the text reached the system
  // With retry_attempts of 0 the loop never runs and the result is the plain "Injection failed".
  for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    Status result;
    bool may_repeat = true;
    if (method == config::InjectionMethod::Keystrokes) {
      // Only the typing path returns early on empty text; the paste path still writes and checks
      // the empty text.
      if (text.empty()) co_return ok();
      async::Runtime* runtime = async::Runtime::current();
      if (!runtime) {
        result = fail("keystroke injection task join error: ", "not on the runtime");
      } else {
        // The job runs on another thread, so it owns a copy of the text and shares the progress
        // record. After a failed attempt, the next job resumes from what this one recorded.
        auto job = [make_synth = desktop.make_synth, waits = desktop.waits, owned = std::string(text),
                    keystroke_delay_ms, typed] {
          return type_text(make_synth, *waits, owned, keystroke_delay_ms, typed.get());
        };
        auto joined = co_await runtime->spawn_blocking(std::move(job));
        result = joined ? std::move(*joined) : Status(fail("keystroke injection task join error: ", joined.error()));
      }
    } else {
      // The snapshot is taken only before the first paste, so a retry never saves this delivery's
      // own text as the content to restore.
      if (!saved) saved = snapshot_clipboard(*desktop.clipboard);
      PasteOutcome pasted = co_await paste_via_clipboard(desktop, text, *saved);
      result = std::move(pasted.status);
      may_repeat = !pasted.keys_sent;
    }
    if (result) co_return ok();
    last_error = result.error();
    // No pause follows the last attempt or a paste whose keys went out; the loop ends with the
    // last error.
    if (!may_repeat || attempt == attempts) break;
    log::warn(kInjectionTarget, "Injection attempt {} failed, retrying in {}ms: {}", attempt, retry_delay_ms, *last_error);
    co_await desktop.waits->pause_ms(retry_delay_ms);
  }
  co_return fail(last_error.value_or("Injection failed"));
}

// ---- key operations ---------------------------------------------------------------------

Status send_undo(const SynthFactory& make_synth) {
  auto synth = Synthesizer::create(make_synth);
  if (!synth) return fail(synth.error());
  if (Status s = synth->press(VK_CONTROL); !s) return fail(event_error(s.error()));
  if (Status s = synth->click(VK_Z); !s) return fail(event_error(s.error()));
  if (Status s = synth->release(VK_CONTROL); !s) return fail(event_error(s.error()));
  return ok();
}

Status press_return(const SynthFactory& make_synth) {
  auto synth = Synthesizer::create(make_synth);
  if (!synth) return fail(synth.error());
  if (Status s = synth->click(VK_RETURN); !s) return fail(event_error(s.error()));
  return ok();
}

Status send_backspaces(const SynthFactory& make_synth, std::size_t count) {
  // A zero count returns success without creating a synthesizer.
  if (count == 0) return ok();
  auto synth = Synthesizer::create(make_synth);
  if (!synth) return fail(synth.error());
  if (Status s = synth->clicks(VK_BACK, count); !s) return fail(event_error(s.error()));
  return ok();
}

bool clipboard_fallback_allowed(const config::AppConfig& settings, std::optional<std::string_view> process_name,
                                bool forbid) {
  if (forbid) return false;
  const config::PrivacyConfig& privacy = settings.privacy;
  // A rule is applied only when the process name is known, detection is on and patterns exist;
  // otherwise the fallback is allowed.
  if (process_name && privacy.sensitive_app_detection && !privacy.sensitive_app_patterns.empty()) {
    return !config::privacy::matches_sensitive_app(privacy.sensitive_app_patterns, *process_name, "");
  }
  return true;
}

Status set_clipboard_text(platform::Clipboard& clipboard, std::string_view text) {
  // An empty text returns success without touching the clipboard.
  if (text.empty()) return ok();
  if (Status s = clipboard.set_text(text); !s) return fail("Failed to copy to clipboard: ", s.error());
  return ok();
}

}  // namespace dikto::delivery
