// A step of the wall clock (set by hand, by the network time service, after a suspend) moves
// no deadline: the startup wait and the graceful stop run on the monotonic clock, and only
// what a person reads, the log's start header, follows the wall clock.
#include <csignal>
#include <fstream>
#include <sstream>

#include "scenario.h"

namespace lumivane::scenario {
namespace {

using ::testing::ElementsAre;

enum class During { StartupWait, GracefulStop };

struct StepCase {
  const char* name;
  During during;
  Duration step;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class WallClockStep : public Scenario, public ::testing::WithParamInterface<StepCase> {};

TEST_P(WallClockStep, MovesNeitherTheSlowStartAlertNorSigterm) {
  const StepCase& c = GetParam();
  if (c.during == During::StartupWait) {
    // Nothing answers; the clock is stepped 5 s into the wait.
    fake.stepWallClock(c.step, 5s);
    launchApp();
    fake.advanceBy(300s);

    ASSERT_EQ(fake.alerts().size(), 1u);
    EXPECT_EQ(fake.alerts()[0].alert.messageText, kSlowStart);
    EXPECT_EQ(msAt(fake.alerts()[0].shownAt), 240'500);  // as with no step at all
    return;
  }

  // A child that ignores SIGINT, quit at 10 s; the clock is stepped 50 ms into the grace.
  FakeChildScript ignoresSigint;
  ignoresSigint.exitAfterSigint.reset();
  fake.addChild(ignoresSigint);
  fake.setHttpScript(answersFrom(1s, 200));
  launchApp();
  fake.advanceBy(10s);
  fake.requestTermination();
  fake.stepWallClock(c.step, 50ms);
  fake.advanceBy(20s);

  const auto& signals = child(0)->signals();
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0].signal, SIGINT);
  EXPECT_EQ(msAt(signals[0].at), 10'000);
  EXPECT_EQ(signals[1].signal, SIGTERM);
  EXPECT_EQ(msAt(signals[1].at), 16'000);  // as with no step at all
  ASSERT_TRUE(fake.exited());
  EXPECT_EQ(msAt(fake.exitRecord()->at), 16'000);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WallClockStep,
    ::testing::Values(StepCase{"HourAheadWhileStarting", During::StartupWait, std::chrono::hours(1)},
                      StepCase{"HourBackWhileStarting", During::StartupWait, -std::chrono::hours(1)},
                      StepCase{"HourAheadWhileStopping", During::GracefulStop, std::chrono::hours(1)},
                      StepCase{"HourBackWhileStopping", During::GracefulStop, -std::chrono::hours(1)}),
    [](const auto& info) { return std::string(info.param.name); });

using StartHeader = Scenario;

TEST_F(StartHeader, ShowsTheWallClockAsSteppedBeforeTheStart) {
  fake.stepWallClock(-std::chrono::hours(3));
  launchApp();

  std::ifstream log(logPath(), std::ios::binary);
  std::ostringstream contents;
  contents << log.rdbuf();
  EXPECT_EQ(contents.str(), "\n--- Lumivane started 2026-12-10 09:00:00 +0000 ---\n");
}

}  // namespace
}  // namespace lumivane::scenario
