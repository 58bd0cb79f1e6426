#pragma once
// Carrying out a capture action: a note saved from speech, a search or a
// spoken website opened in the browser, a text copied. A successful action
// confirms itself on the pill; a failed one returns its message for the
// caller to show. The note writer is shared with the executor's note command.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/window_host.hpp"
#include "voice_commands/capture.hpp"

namespace dikto::voice_commands {

inline constexpr std::string_view kEntryCreatedEvent = "command-entry-created";
inline constexpr std::string_view kSaySearchPhrase = "Say a search phrase followed by what you want to look up.";
inline constexpr std::string_view kSayCopyThis = "Say \"copy this\" followed by the text.";
inline constexpr std::string_view kNoteContentEmpty = "Note content is empty.";

// Shows a confirmation on the pill (a Status without highlight), when an
// overlay is installed.
void show_status(platform::AppHandle app, std::string message);
// A desktop notification titled "Dikto"; its failure is ignored.
void notify(platform::AppHandle app, std::string_view message);
// Puts the text on the application's clipboard (an empty text does nothing).
// Error: "Failed to copy to clipboard: " + cause.
Status copy_to_clipboard(platform::AppHandle app, std::string_view text);

// Saves the text as a note in data.db: the first line is its title (none when
// empty), the other lines, trimmed, its content; the tag, trimmed, its only
// tag when not blank. The note counts as saved once its row is stored (a
// failing vector row is logged). Shows and answers "Note created: " with the
// title (or the whole text) shortened, and emits "command-entry-created".
// Errors: the database's text.
Result<std::string> create_note_from_speech(platform::AppHandle app, std::string_view text,
                                            std::optional<std::string_view> tag,
                                            const time::Clock& clock = time::system_clock());

// Runs the action to its end without suspending; success once the action has
// confirmed itself, else its error text.
boost::asio::awaitable<Status> run_capture_action(platform::AppHandle app, const config::AppConfig& settings,
                                                  CaptureAction action);

// Parses the transcript as a capture command and runs it. Errors: "No speech
// detected.", "Say \"new note\" or \"online search\" followed by your
// content.", or the action's.
boost::asio::awaitable<Status> run_capture_command(platform::AppHandle app, const config::AppConfig& settings,
                                                   std::string transcript);

}  // namespace dikto::voice_commands
