#pragma once
// The background tasks of the overlay commands.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/async/waits.hpp"
#include "platform/window_host.hpp"

namespace dikto::commands {

// Returns the pill to its idle look 1.6 s from now, on the overlay's clock
// (after a retried paste showed Success). Nothing cancels it.
boost::asio::awaitable<void> reset_overlay_later(platform::AppHandle app);

// Stops whatever message log runs `seconds` from now; a later start or stop
// does not cancel it. Lengths past what the clock can count wait for ever.
boost::asio::awaitable<void> stop_message_log_later(std::uint64_t seconds, std::shared_ptr<async::Waits> waits);

}  // namespace dikto::commands
