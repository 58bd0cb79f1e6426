#pragma once
// The command review (an answer shown in the overlay's notch, refined by the
// next utterances) and a clipboard text that the next dictation places into
// its message. Both live in the application state across dictations.

#include <optional>
#include <string>
#include <vector>

namespace dikto::state {

// One exchange of a review: what was asked and the answer it gave.
struct ReviewTurn {
  std::string instruction;
  std::string result_text;
  friend bool operator==(const ReviewTurn&, const ReviewTurn&) = default;
};

// The conversation shown in the command-review notch.
struct CommandReview {
  std::string command_id;
  std::string command_name;
  std::string instruction;  // the latest request
  std::string result_text;  // the answer shown now
  std::vector<ReviewTurn> turns;  // oldest first
  std::optional<std::string> context;  // the first turn's context block
  friend bool operator==(const CommandReview&, const CommandReview&) = default;
};

// A clipboard text the Ask command was told to put into the next message.
struct PendingClipboardInsert {
  std::string instruction;     // the words of the request that named the clipboard
  std::string clipboard_text;  // the clipboard text captured with it
  friend bool operator==(const PendingClipboardInsert&, const PendingClipboardInsert&) = default;
};

}  // namespace dikto::state
