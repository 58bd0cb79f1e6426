/*
 * Retries pasting text whose earlier delivery failed, and copies given text or the newest history
 * entry to the clipboard. retry_pending_injection takes the pending record out of shared state and
 * injects it by clipboard with the app's formatting; on failure it puts the record back and
 * reports the text left on the clipboard, on success it clears command-mode state and records the
 * delivered text and counts. Each shared value is locked only in its own scope, so no lock is held
 * across inject_text.
 */
#include "delivery/clipboard_actions.hpp"

#include "config/effective.hpp"
#include "core/text.hpp"

namespace dikto::delivery {

boost::asio::awaitable<Status> retry_pending_injection(const DeliveryDesktop& desktop, RetryState& state) {
  std::optional<state::PendingInjection> record;
  {
    auto pending = co_await state.pending_injection.lock();
    // Taking the record out, not just reading it, means a second retry running meanwhile finds
    // nothing to paste.
    record = std::exchange(*pending, std::nullopt);
  }
  if (!record || text::is_blank(record->text)) co_return fail("No text waiting to paste");

  config::FormattingConfig formatting;
  {
    auto settings = co_await state.settings.lock();
    formatting = settings->config.formatting;
  }
  // Clipboard delivery is forced first; when the record names a process, that app's formatting is
  // applied on top.
  formatting.injection_method = config::InjectionMethod::Clipboard;
  if (record->process_name) formatting = config::formatting_for_app(formatting, record->process_name);

  Status delivered = co_await inject_text(desktop, record->text, formatting);
  if (!delivered) {
    // Label and size are copied before the record is moved back into the pending slot, where a
    // later retry can take it again.
    const std::string error = delivered.error();
    std::optional<std::string> label = record->app_label;
    const std::uint64_t bytes = record->text.size();
    {
      auto pending = co_await state.pending_injection.lock();
      *pending = std::move(record);
    }
    state.feedback.left_on_clipboard(std::move(label), bytes);
    co_return fail("Paste failed: ", error);
  }

  state.command_notch_open.store(false);
  if (state.set_escape_cancel_armed) state.set_escape_cancel_armed(false);
  if (state.clear_command_review) co_await state.clear_command_review();
  state.last_text_len.store(text::count_chars(record->text));
  const std::uint32_t words = text::count_words(record->text);
  {
    auto last = co_await state.last_delivered_text.lock();
    *last = record->text;
  }
  // Zero words is reported as no count.
  state.feedback.delivered(words == 0 ? std::nullopt : std::optional<std::uint32_t>(words));
  co_return ok();
}

Status copy_to_clipboard(platform::Clipboard& clipboard, std::string_view text) {
  return set_clipboard_text(clipboard, text);
}

// False when history holds no entry, true once copied, and an error when reading history or
// setting the clipboard fails.
Result<bool> copy_last_transcription(platform::Clipboard& clipboard, const NewestHistoryText& newest) {
  auto entry = newest();
  if (!entry) return fail(entry.error());
  if (!*entry) return false;
  if (Status s = set_clipboard_text(clipboard, **entry); !s) return fail(s.error());
  return true;
}

}  // namespace dikto::delivery
