/*
 * Keeps emitted events in memory so tests can read them back. Both emit paths build an
 * EmittedEvent and go through record, which appends it or, while a failure is scripted, returns
 * that failure and keeps nothing. Readers return copies taken under the lock, so tests can inspect
 * them while other threads keep emitting.
 */
#include "platform/sim/sim_event_sink.hpp"

namespace dikto::platform {

Status SimEventSink::emit(std::string_view event, std::string_view payload_json) {
  return record({std::nullopt, std::string(event), std::string(payload_json)});
}

Status SimEventSink::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  return record({std::string(label), std::string(event), std::string(payload_json)});
}

Status SimEventSink::record(EmittedEvent e) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(*failure_);
  events_.push_back(std::move(e));
  return ok();
}

std::vector<EmittedEvent> SimEventSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<EmittedEvent> SimEventSink::events_named(std::string_view event) const {
  std::lock_guard lock(mu_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_) {
    if (e.event == event) out.push_back(e);
  }
  return out;
}

std::vector<EmittedEvent> SimEventSink::events_for(std::string_view label) const {
  std::lock_guard lock(mu_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_) {
    // An event without a label was broadcast, so it matches every label. For example, with events
    // {none,"a"}, {"w1","b"} and {"w2","c"}, events_for("w1") returns the first two.
    if (!e.label || *e.label == label) out.push_back(e);
  }
  return out;
}

void SimEventSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

void SimEventSink::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

}  // namespace dikto::platform
