// What the status item says of the server under its title: each state the launcher passes
// through, set when an event changes it and only then.
#include <csignal>

#include "scenario.h"

namespace lumivane::scenario {
namespace {

using ::testing::ElementsAreArray;

// These are the tooltip descriptions the status item is expected to show, one for each server
// state.
constexpr const char* kStarting = "Starting the server\u2026";
constexpr const char* kRunning = "Running at http://localhost:8000";
constexpr const char* kReused = "Using a server that was already running";
constexpr const char* kStillStarting = "Still starting after 4 minutes";
constexpr const char* kStoppedLine = "The server stopped unexpectedly";
constexpr const char* kCouldNotStartLine = "The server couldn't start";

using Said = std::pair<long long, std::string>;  // ms of virtual time, the text

// A server that answers once the latest child has run for `after`, and only while it runs.
fake::HttpScript answersWhileAChildRuns(FakePlatform& fake, Duration after) {
  // The script captures the fake by reference and looks at its launches on every request, so the
  // answer follows whichever child is latest at the moment of sending.
  return [&fake, after](TimePoint sentAt) {
    if (fake.launches().empty()) return FakeHttpAnswer::refused();
    const fake::LaunchRecord& latest = fake.launches().back();
    // A failed launch has no process, so it is never up. After a restart, the delay counts from
    // the new launch: a child launched at 13 s with after = 1 s answers from 14 s.
    const bool up = latest.process && latest.process->isRunning() && sentAt - latest.at >= after;
    return up ? FakeHttpAnswer::withStatus(200) : FakeHttpAnswer::refused();
  };
}

// A road drives the fake into one state and then through the event that ends it. said lists each
// expected tooltip change as (virtual ms, text), in order.
struct StateCase {
  const char* name;  // the state the road reaches, then the event that ends it
  std::function<void(FakePlatform&)> road;
  std::vector<Said> said;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class ServerStateLine : public Scenario, public ::testing::WithParamInterface<StateCase> {};

// Only changes are recorded, so a state that is set again without changing must not add an entry.
// The tooltip title stays "Lumivane" whatever the state.
TEST_P(ServerStateLine, SaysEachStateOnceWhenItChanges) {
  GetParam().road(fake);

  ASSERT_EQ(fake.statusItems().size(), 1u);
  std::vector<Said> said;
  for (const auto& [at, text] : fake.statusItems()[0]->toolTipDescriptions) said.emplace_back(msAt(at), text);
  EXPECT_THAT(said, ElementsAreArray(GetParam().said));
  EXPECT_EQ(fake.statusItems()[0]->toolTip, "Lumivane");
}

// Unlike launchApp, this advances a fixed stretch of virtual time, so timed replies and events
// inside that stretch happen too.
void launchAndRun(FakePlatform& fake, Duration duration) {
  fake.launch();
  fake.advanceBy(duration);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ServerStateLine,
    ::testing::Values(
        StateCase{"UnknownUntilTheLaunchProbeAnswers",
                  [](FakePlatform& fake) {
                    // At 1.4 s the silent launch probe is still pending, so no state is known and
                    // nothing has been said.
                    fake.setHttpScript(always(FakeHttpAnswer::silent()));
                    launchAndRun(fake, 1400ms);
                  },
                  {}},
        StateCase{"UnknownThenAServerAnswersAtLaunch",
                  [](FakePlatform& fake) {
                    // A launch probe that gets an answer means reuse, which is said at 0 with no
                    // "Starting" line before it.
                    fake.setHttpScript(always(FakeHttpAnswer::withStatus(200)));
                    launchAndRun(fake, 60s);
                  },
                  {{0, kReused}}},
        StateCase{"UnknownThenTheLaunchFails",
                  [](FakePlatform& fake) {
                    fake.addChild(failsToLaunch("no interpreter"));
                    launchAndRun(fake, 10s);
                  },
                  {{0, kCouldNotStartLine}}},
        StateCase{"UnknownThenAnotherUsersProgramHoldsThePort",
                  [](FakePlatform& fake) {
                    // A foreign listener at launch gives the same line as a failed launch.
                    fake.setListeners({{"127.0.0.1", 65534}});
                    launchAndRun(fake, 10s);
                  },
                  {{0, kCouldNotStartLine}}},
        StateCase{"StartingThenTheFirstAnswer",
                  [](FakePlatform& fake) {
                    // The launch probe at 0 is refused, so the child starts at 0, and its first
                    // answer comes at 10 s.
                    fake.setHttpScript(answersWhileAChildRuns(fake, 10s));
                    launchAndRun(fake, 60s);
                  },
                  {{0, kStarting}, {10'000, kRunning}}},
        StateCase{"StartingThenTheDeadline",
                  [](FakePlatform& fake) { launchAndRun(fake, 300s); },
                  {{0, kStarting}, {240'500, kStillStarting}}},
        StateCase{"StartingThenTheChildEnds",
                  [](FakePlatform& fake) {
                    fake.addChild(exitsAfter(5s, 1));
                    // The stopped line appears at 5 s when the child ends. Quitting from the alert
                    // 2 s later adds nothing more.
                    fake.addAlertReply(AlertReply{kAlertThirdButtonReturn, 2s});  // Quit
                    launchAndRun(fake, 60s);
                  },
                  {{0, kStarting}, {5'000, kStoppedLine}}},
        StateCase{"StartingThenQuit",
                  [](FakePlatform& fake) {
                    // Quitting while the server is starting does not change the line.
                    fake.requestTermination(5s);
                    launchAndRun(fake, 60s);
                  },
                  {{0, kStarting}}},
        StateCase{"StillStartingThenTheChildEnds",
                  [](FakePlatform& fake) {
                    // The first reply dismisses the slow-start alert shown at 240.5 s; the second
                    // answers the unexpected-stop alert at 260 s.
                    fake.addChild(exitsAfter(260s, 1));
                    fake.addAlertReply(AlertReply{kAlertFirstButtonReturn});  // the slow start's OK
                    fake.addAlertReply(AlertReply{kAlertThirdButtonReturn});  // Quit
                    launchAndRun(fake, 300s);
                  },
                  {{0, kStarting}, {240'500, kStillStarting}, {260'000, kStoppedLine}}},
        // Nothing watches after the slow-start alert; opening a page looks once more.
        StateCase{"StillStartingThenAPageOpenedOnceItAnswers",
                  [](FakePlatform& fake) {
                    // The server could first answer at 250 s, but the Running line comes only at
                    // 260 s, when the credits page looks again. The Open Lumivane choice at 245 s
                    // finds no answer and changes nothing.
                    fake.setHttpScript(answersFrom(250s, 200));
                    fake.launch();
                    fake.advanceBy(245s);
                    fake.chooseMenuItem("Open Lumivane");  // too early: no answer yet
                    fake.advanceBy(15s);
                    fake.chooseMenuItem("Licences & Credits");
                    fake.advanceBy(5s);
                  },
                  {{0, kStarting}, {240'500, kStillStarting}, {260'000, kRunning}}},
        StateCase{"RunningThenQuit",
                  [](FakePlatform& fake) {
                    // Quitting at 10 s while the server is running adds no line.
                    fake.setHttpScript(answersWhileAChildRuns(fake, 1s));
                    fake.requestTermination(10s);
                    launchAndRun(fake, 60s);
                  },
                  {{0, kStarting}, {1'000, kRunning}}},
        StateCase{"RunningThenTheChildEndsThenStartAgain",
                  [](FakePlatform& fake) {
                    // The child ends at 10 s, and Start Again is chosen 3 s later at 13 s. The new
                    // child answers 1 s after that, at 14 s, because the script measures from the
                    // latest launch.
                    fake.setHttpScript(answersWhileAChildRuns(fake, 1s));
                    fake.addChild(exitsAfter(10s, 1));
                    fake.addAlertReply(AlertReply{kAlertFirstButtonReturn, 3s});  // Start Again
                    launchAndRun(fake, 60s);
                  },
                  {{0, kStarting},
                   {1'000, kRunning},
                   {10'000, kStoppedLine},
                   {13'000, kStarting},
                   {14'000, kRunning}}},
        StateCase{"StoppedThenStartAgainFailsToLaunch",
                  [](FakePlatform& fake) {
                    // The Start Again reply has no delay, so the relaunch fails at the same 10 s
                    // and both lines share that time.
                    fake.setHttpScript(answersWhileAChildRuns(fake, 1s));
                    fake.addChild(exitsAfter(10s, 1));
                    fake.addChild(failsToLaunch("no interpreter"));
                    fake.addAlertReply(AlertReply{kAlertFirstButtonReturn});  // Start Again
                    launchAndRun(fake, 60s);
                  },
                  {{0, kStarting}, {1'000, kRunning}, {10'000, kStoppedLine}, {10'000, kCouldNotStartLine}}},
        // While the user reads the unexpected-stop alert, someone else's server answers the
        // wait's next probe: that is not ours running again.
        StateCase{"StoppedThenSomethingElseAnswers",
                  [](FakePlatform& fake) {
                    // This script answers from 10.3 s whether or not a child runs, so the probe
                    // after the child ends at 10.2 s gets an answer. The line must still stay at
                    // "stopped".
                    fake.setHttpScript(answersFrom(10'300ms, 200));
                    fake.addChild(exitsAfter(10'200ms, 1));
                    fake.addAlertReply(AlertReply{kAlertThirdButtonReturn, 3s});  // Quit
                    launchAndRun(fake, 60s);
                  },
                  {{0, kStarting}, {10'200, kStoppedLine}}}),
    [](const auto& info) { return std::string(info.param.name); });

using StateLine = Scenario;

// A status item without a button has nowhere to say it; the launcher goes on all the same.
TEST_F(StateLine, AnItemWithoutAButtonSaysNothingAndChangesNothingElse) {
  // The status item has no button, so nothing is said, but the startup wait still opens the main
  // page once when the answer comes at 10 s.
  fake.setStatusItemsHaveButton(false);
  fake.setHttpScript(answersFrom(10s, 200));
  launchApp();
  fake.advanceBy(60s);

  EXPECT_TRUE(fake.statusItems()[0]->toolTipDescriptions.empty());
  EXPECT_EQ(fake.openedURLs().size(), 1u);
}

}  // namespace
}  // namespace lumivane::scenario
