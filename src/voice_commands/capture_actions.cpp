/*
 * Carries out capture actions: run_capture_command parses a transcript, and run_capture_action
 * dispatches on its kind to the note writer, the browser for searches and spoken links, or the
 * clipboard. Where AppState is needed it is fetched with try_state; its absence fails note and
 * copy actions and silently skips confirmations. Successes confirm on the overlay, and failures
 * return their message. The note writer stores a history entry, then its embedding row, then shows
 * a status and emits an event.
 */
#include "voice_commands/capture_actions.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <vector>

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/injection.hpp"
#include "history/database.hpp"
#include "history/embedding.hpp"
#include "history/entry_store.hpp"
#include "platform/notification.hpp"
#include "state/app_state.hpp"
#include "voice_commands/links.hpp"

namespace dikto::voice_commands {
namespace {

constexpr std::string_view kCaptureTarget = "dikto_voice::voice_capture";

// A note split from speech; the title is absent when the first line is empty.
struct NoteText {
  std::optional<std::string> title;
  std::string content;
};

// Lines end at "\n" (a "\r" before it belongs to the break); a final break
// starts no empty line.
NoteText split_note(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A "\r" is dropped only before a "\n"; one that ends the final unterminated line stays in it.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Example: "Shopping\r\nmilk\neggs\n" gives the lines Shopping, milk and eggs, so the title is
  // "Shopping" and the content "milk\neggs"; a one-line text becomes a title with empty content.
  NoteText note;
  if (lines.empty()) return note;
  if (!lines.front().empty()) note.title = std::string(lines.front());
  std::string rest;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (i > 1) rest += '\n';
    rest += lines[i];
  }
  note.content = std::string(text::trim(rest));
  return note;
}

}  // namespace

void show_status(platform::AppHandle app, std::string message) {
  const auto state = app->try_state<state::AppState>();
  // Without AppState or an installed overlay, the confirmation is dropped silently.
  if (!state) return;
  if (const auto overlay = state->overlay.get()) {
    overlay->set_overlay_state(state::overlay_state::Status{.message = std::move(message), .highlight = std::nullopt});
  }
}

void notify(platform::AppHandle app, std::string_view message) {
  // The show_notification result is discarded, so a failed notification never fails the caller.
  if (const auto notifier = app->try_state<platform::Notifier>()) (void)platform::show_notification(*notifier, message);
}

Status copy_to_clipboard(platform::AppHandle app, std::string_view text) {
  const auto state = app->try_state<state::AppState>();
  if (!state || !state->clipboard) return fail("Failed to copy to clipboard: ", "no clipboard is available");
  return delivery::set_clipboard_text(*state->clipboard, text);
}

Result<std::string> create_note_from_speech(platform::AppHandle app, std::string_view text,
                                            std::optional<std::string_view> tag, const time::Clock& clock) {
  // Read once, so created_at and updated_at are equal.
  const time::Instant now = clock.now();
  NoteText note = split_note(text);
  auto id = encoding::uuid_v4();
  // A failed id aborts before any state or database access.
  if (!id) return fail(id.error());
  history::Entry entry;
  entry.id = std::move(*id);
  entry.entry_type = "note";
  entry.created_at = now;
  entry.updated_at = now;
  entry.sync_status = "pending";
  entry.title = note.title;
  entry.content = std::move(note.content);
  if (tag && !text::is_blank(*tag)) entry.tags.emplace_back(text::trim(*tag));
  entry.is_pinned = false;
  entry.session_mode = "capture";

  const auto state = app->try_state<state::AppState>();
  if (!state) return fail("The application state is not available.");
  auto conn = history::open_db(state->config_dir);
  if (!conn) return fail(conn.error());
  // A failed insertion aborts before the embedding, the status and the event.
  if (Status inserted = history::insert_entry(*conn, entry); !inserted) return fail(inserted.error());
  // The note is stored: a missing vector row only leaves it out of similarity
  // searches, and failing here would make a retry save it twice.
  if (Status vector = history::upsert_entry_embedding(*conn, entry.id); !vector) {
    log::warn(kCaptureTarget, "Note saved without its embedding row: {}", vector.error());
  }
  // The title, or the whole text when the first line was empty, names the note in the
  // confirmation.
  std::string message = "Note created: " + shorten_for_message(note.title ? std::string_view(*note.title) : text);
  show_status(app, message);
  (void)app->emit(kEntryCreatedEvent, "null");
  return message;
}

boost::asio::awaitable<Status> run_capture_action(platform::AppHandle app, const config::AppConfig& settings,
                                                  CaptureAction action) {
  // No branch co_awaits, so once started the coroutine runs to its end in one go.
  switch (action.kind) {
    case CaptureKind::note: {
      if (action.text.empty()) co_return fail(std::string(kNoteContentEmpty));
      // The note uses the system clock and has no tag.
      auto created = create_note_from_speech(app, action.text, std::nullopt);
      if (!created) co_return fail(std::move(created.error()));
      co_return ok();
    }
    case CaptureKind::search: {
      if (action.text.empty()) {
        // The notification depends on the settings, but the error is returned either way.
        if (settings.notifications.show_errors) notify(app, kSaySearchPhrase);
        co_return fail(std::string(kSaySearchPhrase));
      }
      auto address = build_search_url(action.target, action.text, settings.voice_capture_search_engine);
      if (!address) co_return fail(std::move(address.error()));
      if (Status opened = open_in_browser(app, *address); !opened) co_return opened;
      show_status(app, "Search opened: " + shorten_for_message(action.text));
      co_return ok();
    }
    case CaptureKind::link: {
      auto address = resolve_spoken_url(action.text);
      if (!address) co_return fail(std::move(address.error()));
      if (Status opened = open_in_browser(app, *address); !opened) co_return opened;
      // Confirms with the resolved address, not the spoken text.
      show_status(app, "Link opened: " + shorten_for_message(*address));
      co_return ok();
    }
    case CaptureKind::copy: {
      if (action.text.empty()) co_return fail(std::string(kSayCopyThis));
      if (Status copied = copy_to_clipboard(app, action.text); !copied) co_return copied;
      show_status(app, "Copied: " + shorten_for_message(action.text));
      co_return ok();
    }
  }
  // Reached only for a kind value outside the enumerators.
  co_return ok();
}

boost::asio::awaitable<Status> run_capture_command(platform::AppHandle app, const config::AppConfig& settings,
                                                   std::string transcript) {
  // Blank input is rejected before parsing, so it gets its own message.
  if (text::is_blank(transcript)) co_return fail("No speech detected.");
  auto action = parse_capture_command(transcript);
  if (!action) co_return fail("Say \"new note\" or \"online search\" followed by your content.");
  co_return co_await run_capture_action(app, settings, std::move(*action));
}

}  // namespace dikto::voice_commands
