#pragma once
// The bodies of the delivery commands of the front end: paste the text that
// waits for delivery, copy a text, copy the newest transcription. Each works
// on the narrow state it needs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/store.hpp"
#include "core/async/mutex.hpp"
#include "core/result.hpp"
#include "delivery/injection.hpp"
#include "state/delivery_records.hpp"

namespace dikto::delivery {

using PendingSlot = async::AsyncMutex<std::optional<state::PendingInjection>>;

// What the overlay shows after a retried paste; the overlay implements it.
class RetryFeedback {
 public:
  virtual ~RetryFeedback() = default;
  // Success with the word count (none when 0), no context and nothing
  // copied, and back to idle 1.6 s later.
  virtual void delivered(std::optional<std::uint32_t> word_count) = 0;
  // The text stays on the clipboard: the target's label and the text's
  // length in UTF-8 bytes.
  virtual void left_on_clipboard(std::optional<std::string> app_label, std::uint64_t char_count) = 0;
};

// The state retry_pending_injection reads and changes.
struct RetryState {
  PendingSlot& pending_injection;
  async::AsyncMutex<config::ConfigStore>& settings;
  std::atomic<bool>& command_notch_open;
  // Empties the command review record.
  std::function<boost::asio::awaitable<void>()> clear_command_review;
  async::AsyncMutex<std::string>& last_delivered_text;
  std::atomic<std::uint64_t>& last_text_len;
  // Arms or disarms the Escape key of the command review.
  std::function<void(bool)> set_escape_cancel_armed;
  RetryFeedback& feedback;
};

// Pastes the waiting text into the window that has the focus now. Errors:
// "No text waiting to paste", "Paste failed: " + the delivery's message.
boost::asio::awaitable<Status> retry_pending_injection(const DeliveryDesktop& desktop, RetryState& state);

// Error: "Failed to copy to clipboard: " + cause.
Status copy_to_clipboard(platform::Clipboard& clipboard, std::string_view text);

// The newest history entry's text, none when the history is empty.
using NewestHistoryText = std::function<Result<std::optional<std::string>>()>;
// True when copied, false when there is no entry.
Result<bool> copy_last_transcription(platform::Clipboard& clipboard, const NewestHistoryText& newest);

}  // namespace dikto::delivery
