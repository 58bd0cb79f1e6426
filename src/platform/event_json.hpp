/*
 * Serialises the payload with dump(), which with no indent gives compact JSON, and forwards it
 * through emit to every window or through emit_to to one label.
 */
#pragma once
// Emitting an nlohmann::json payload through an EventSink.

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/event_sink.hpp"

namespace dikto::platform {

template <class Json>
Status emit_json(EventSink& sink, std::string_view event, const Json& payload) {
  return sink.emit(event, payload.dump());
}

template <class Json>
Status emit_json_to(EventSink& sink, std::string_view label, std::string_view event, const Json& payload) {
  return sink.emit_to(label, event, payload.dump());
}

}  // namespace dikto::platform
