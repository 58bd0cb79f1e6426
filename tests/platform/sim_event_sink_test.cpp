/*
 * Checks that SimEventSink records each emitted event with its target window, name and JSON
 * payload, and that lookups by window and by name count the right events. It also checks that,
 * once the sink is told to fail, emits return that error and nothing is recorded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/event_json.hpp"
#include "platform/sim/sim_event_sink.hpp"

namespace {

using namespace dikto;
using namespace dikto::platform;

TEST(SimEventSink, RecordsTargetsAndPayloads) {
  SimEventSink sink;
  // Plain nlohmann::json keeps keys sorted, so the payload is recorded as {"a":"x","b":1}. The
  // ordered_json on the next line keeps insertion order instead.
  ASSERT_TRUE(emit_json(sink, "settings_updated", nlohmann::json{{"b", 1}, {"a", "x"}}));
  ASSERT_TRUE(emit_json_to(sink, kOverlayWindow, "overlay-state", nlohmann::ordered_json{{"state", "idle"}, {"a", 2}}));
  ASSERT_TRUE(sink.emit_to(kMainWindow, "mode-changed", "{}"));

  EXPECT_EQ(sink.events(), (std::vector<EmittedEvent>{
                               {std::nullopt, "settings_updated", R"({"a":"x","b":1})"},
                               {"overlay", "overlay-state", R"({"state":"idle","a":2})"},
                               {"main", "mode-changed", "{}"},
                           }));
  // Each window counts the untargeted event as well as its own one, giving 2 each.
  EXPECT_EQ(sink.events_for("overlay").size(), 2u);
  EXPECT_EQ(sink.events_for("main").size(), 2u);
  EXPECT_EQ(sink.events_named("overlay-state").size(), 1u);

  // After clear and fail_with, the emit returns the given error and leaves the record empty.
  sink.clear();
  sink.fail_with("window gone");
  EXPECT_EQ(sink.emit("x", "{}"), Status(fail("window gone")));
  EXPECT_TRUE(sink.events().empty());
}

}  // namespace
