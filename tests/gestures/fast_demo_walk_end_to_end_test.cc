// The README's walk through the demo, once on the real clock and once in
// fast mode, through the real programs: every reply is the same, key for
// key, and "ms" (device time) agrees within a few percent wherever a
// command waits; fast mode takes a small part of the real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/demo_walk.h"
#include "tests/support/processes.h"
#include "tests/support/runner_process.h"

namespace {

using nlohmann::json;
using pelmot::testing::demoWalk;
using Steady = std::chrono::steady_clock;

struct Walked {
  std::vector<json> replies;
  double seconds = 0;  // real time for the whole walk
};

class FastDemoWalk : public pelmot::testing::RunnerProcessTest {
 protected:
  FastDemoWalk() : RunnerProcessTest("pelmot-fast-walk") {}

  // Serves the demo with `flags`, walks it and quits.
  Walked walkWith(const std::vector<std::string>& flags) {
    Walked walked;
    startRunner(flags);
    if (client({"--timeout", "20", "wait"}).status != 0) {
      ADD_FAILURE() << "the runner does not answer: " << runnerErrors();
      return walked;
    }
    const auto start = Steady::now();
    for (const pelmot::testing::Step& step : demoWalk()) {
      const pelmot::testing::ProgramOutcome outcome = client(step);
      walked.replies.push_back(
          json::parse(outcome.out, nullptr, /*allow_exceptions=*/false));
    }
    walked.seconds =
        std::chrono::duration<double>(Steady::now() - start).count();
    client({"quit"});
    EXPECT_EQ(pelmot::testing::waitFor(runner_, std::chrono::seconds(10)), 0);
    runner_ = -1;
    return walked;
  }
};

TEST_F(FastDemoWalk, GivesTheRepliesOfTheRealClockInAFractionOfItsTime) {
  const Walked real = walkWith({});
  const Walked fast = walkWith({"--fast"});
  ASSERT_EQ(real.replies.size(), demoWalk().size());
  ASSERT_EQ(fast.replies.size(), demoWalk().size());
  double realMs = 0;
  double fastMs = 0;
  for (std::size_t i = 0; i < demoWalk().size(); ++i) {
    SCOPED_TRACE(demoWalk()[i][0] + " (step " + std::to_string(i) + ")");
    json realReply = real.replies[i];
    json fastReply = fast.replies[i];
    ASSERT_TRUE(realReply.is_object() && fastReply.is_object());
    EXPECT_EQ(realReply["ok"], true) << realReply.dump();
    const double r = realReply["ms"].get<double>();
    const double f = fastReply["ms"].get<double>();
    realMs += r;
    fastMs += f;
    // A command that waits spends its time on the device's clock: a few
    // percent, and a few milliseconds of real work, apart.
    if (r >= 100) {
      EXPECT_NEAR(f, r, 0.04 * r + 25) << "real " << r << " fast " << f;
    } else {
      EXPECT_LT(f, 100);
    }
    realReply.erase("ms");
    fastReply.erase("ms");
    EXPECT_EQ(fastReply, realReply);
  }
  EXPECT_GT(realMs, 10000);
  EXPECT_NEAR(fastMs, realMs, 0.03 * realMs);
  // Fast mode waits for nothing but its work (and the client's start).
  EXPECT_LT(fast.seconds * 10, real.seconds)
      << "real " << real.seconds << " s, fast " << fast.seconds << " s";
}

}  // namespace
