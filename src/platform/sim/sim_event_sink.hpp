#pragma once
// An EventSink that records every event, for tests. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_sink.hpp"

namespace dikto::platform {

struct EmittedEvent {
  std::optional<std::string> label;  // absent: sent to every window
  std::string event;
  std::string payload;  // compact JSON text

  bool operator==(const EmittedEvent&) const = default;
};

class SimEventSink final : public EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload_json) override;
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view event) const;
  // What the window with this label received: events to every window and to it.
  std::vector<EmittedEvent> events_for(std::string_view label) const;
  void clear();
  // Every later emit fails with this text (nothing is recorded); nullopt ends it.
  void fail_with(std::optional<std::string> error);

 private:
  Status record(EmittedEvent e);

  mutable std::mutex mu_;
  std::vector<EmittedEvent> events_;
  std::optional<std::string> failure_;
};

}  // namespace dikto::platform
