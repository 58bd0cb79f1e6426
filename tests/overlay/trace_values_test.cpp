/*
 * Tests the DIKTO_OVERLAY_TRACE switch and the shared overlay state trace. The switch is read once
 * per process, so the first test sets it inside death-test children and reads it through their
 * exit codes. The second test shows that later environment changes are ignored and that every call
 * returns one object. The last test checks that the trace record starts empty and that increments
 * made under its mutex from several threads all land.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "overlay/trace_values.hpp"

namespace dikto::overlay {
namespace {

// Each case runs in a fresh process, as the switch is read once per process.
TEST(OverlayTraceSwitch, OnlyTheDigitOneTurnsItOn) {
  // The threadsafe style re-runs the test binary in each child, so the child reads the switch
  // afresh instead of inheriting a value the parent already cached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each value pairs with the exit code the child must give: only the exact string "1" turns
  // tracing on.
  const std::pair<const char*, int> cases[] = {{"1", 1}, {"true", 0}, {"TRUE", 0}, {" 1", 0}, {"2", 0}};
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EXIT(
        {
          setenv("DIKTO_OVERLAY_TRACE", value, 1);
          std::exit(OVERLAY_TRACE_ENABLED() ? 1 : 0);
        },
        ::testing::ExitedWithCode(want), "");
  }
}

// Whatever value the first read cached stays in force for the rest of the process.
TEST(OverlayTraceSwitch, ALaterChangeOfTheEnvironmentChangesNothing) {
  const bool first = OVERLAY_TRACE_ENABLED();
  setenv("DIKTO_OVERLAY_TRACE", first ? "0" : "1", 1);
  EXPECT_EQ(OVERLAY_TRACE_ENABLED(), first);
  // Equal addresses show each call returns the same cached object rather than a fresh read.
  EXPECT_EQ(&OVERLAY_TRACE_ENABLED(), &OVERLAY_TRACE_ENABLED());
  unsetenv("DIKTO_OVERLAY_TRACE");
}

TEST(OverlayStateTrace, StartsEmptyAndIsSharedAcrossThreads) {
  OverlayStateTrace& trace = OVERLAY_STATE_TRACE();
  {
    std::lock_guard lock(trace.mutex);
    // Expects no earlier test in this process to have written the trace.
    EXPECT_EQ(trace.last_state, "");
    EXPECT_EQ(trace.recording_second, 0u);
    EXPECT_EQ(trace.recording_count, 0u);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int k = 0; k < 100; ++k) {
        OverlayStateTrace& t = OVERLAY_STATE_TRACE();
        std::lock_guard lock(t.mutex);
        t.last_state = "Recording";
        ++t.recording_count;
      }
    });
  }
  for (auto& t : threads) t.join();
  std::lock_guard lock(trace.mutex);
  // Four threads each add 100 under the mutex, giving 400 only if no increment is lost.
  EXPECT_EQ(trace.recording_count, 400u);
  EXPECT_EQ(trace.last_state, "Recording");
}

}  // namespace
}  // namespace dikto::overlay
