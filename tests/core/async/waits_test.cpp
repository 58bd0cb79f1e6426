#include "core/async/waits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/block_on.hpp"

namespace {

using namespace dikto;

TEST(VirtualTime, PausesRunTheActionsDueOnTheWayInTimeOrder) {
  async::VirtualTime time(100);
  std::vector<std::string> seen;
  auto note = [&](std::string what) { return [&, what] { seen.push_back(what + "@" + std::to_string(time.now_ms())); }; };
  time.at(250, note("c"));
  time.at(150, note("a"));
  time.at(150, note("b"));   // same time: in the order scheduled
  time.at(400, note("late"));
  time.sleep_ms(200);        // to 300
  EXPECT_EQ(seen, (std::vector<std::string>{"a@150", "b@150", "c@250"}));
  EXPECT_EQ(time.now_ms(), 300u);

  async::block_on(time.pause_ms(100));  // a timer wait moves the clock just the same
  EXPECT_EQ(seen.back(), "late@400");
  EXPECT_EQ(time.now_ms(), 400u);

  time.at(350, [&] { time.at(420, note("chained")); });  // already due: runs at the next pause
  time.advance(20);
  EXPECT_EQ(seen.back(), "chained@420");
}

TEST(RealWaits, SleepsOnTheSteadyClock) {
  async::Waits& waits = async::real_waits();
  const std::uint64_t start = waits.now_ms();
  waits.sleep_ms(20);
  async::block_on(waits.pause_ms(20));
  EXPECT_GE(waits.now_ms() - start, 40u);
}

}  // namespace
