// Application launch: the menu first, then reuse of a server that already answers or a child
// of our own; reopening; and the two per-user paths, resolved once and without touching disk.
#include <algorithm>
#include <csignal>

#include "scenario.h"

namespace lumivane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using LaunchTest = Scenario;

// Returns the index of the first recorded call whose text starts with prefix, or -1 when none
// does; rfind from position 0 tests only the start.
std::ptrdiff_t firstCall(const FakePlatform& fake, const std::string& prefix) {
  const auto& calls = fake.calls();
  const auto found = std::find_if(calls.begin(), calls.end(), [&](const fake::CallRecord& c) {
    return c.call.rfind(prefix, 0) == 0;
  });
  return found == calls.end() ? -1 : found - calls.begin();
}

// The scenario's setup alone creates no status item, request or launch, and it looks up no
// per-user directory; all of that waits for launchApp.
TEST_F(LaunchTest, NothingIsHeldOrResolvedBeforeTheLoopRuns) {
  EXPECT_THAT(fake.statusItems(), IsEmpty());
  EXPECT_THAT(fake.launches(), IsEmpty());
  EXPECT_THAT(fake.requests(), IsEmpty());
  EXPECT_THAT(fake.openedURLs(), IsEmpty());
  EXPECT_THAT(fake.terminationReplies(), IsEmpty());
  EXPECT_EQ(fake.files().directoryLookups(SearchPathDirectory::ApplicationSupport), 0);
  EXPECT_EQ(fake.files().directoryLookups(SearchPathDirectory::Library), 0);
}

TEST_F(LaunchTest, BuildsTheMenuBeforeTheOneLaunchProbe) {
  fake.setHttpScript(always(FakeHttpAnswer::silent()));
  launchApp();

  ASSERT_EQ(fake.statusItems().size(), 1u);
  EXPECT_TRUE(fake.statusItems()[0]->alive);
  const std::ptrdiff_t menuAttached = firstCall(fake, "item.setMenu");
  const std::ptrdiff_t probe = firstCall(fake, "get ");
  ASSERT_GE(menuAttached, 0);
  // Because menuAttached is at least 0, this also fails when no probe was sent, since firstCall
  // then returns -1.
  EXPECT_LT(menuAttached, probe);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].url, kProbe);
  EXPECT_EQ(ms(fake.requests()[0].timeout), 1500);
  // The silent probe has not yet reached its timeout, so no child has been started.
  EXPECT_THAT(fake.launches(), IsEmpty());
}

// answeredAt is when the launch probe completes, in ms. In these cases a status below 500 means
// reuse, while 500, 503, a refusal or silence until the 1500 ms timeout start a child.
struct LaunchProbeCase {
  const char* name;
  FakeHttpAnswer answer;
  long long answeredAt;  // ms
  bool reuses;
};

// Failures name the case, not its bytes.
void PrintTo(const LaunchProbeCase& c, std::ostream* os) { *os << c.name; }

class LaunchProbe : public Scenario, public ::testing::WithParamInterface<LaunchProbeCase> {};

TEST_P(LaunchProbe, ReusesAnAnsweringServerOrStartsAChildAndProbesAtOnce) {
  const LaunchProbeCase& c = GetParam();
  bool later = false;
  // The launch probe gets the answer under test; the startup wait's probes go unanswered.
  fake.setHttpScript([&](TimePoint) {
    const FakeHttpAnswer answer = later ? FakeHttpAnswer::silent() : c.answer;
    later = true;
    return answer;
  });
  launchApp();
  // Advancing exactly to the answer time shows that the reuse or the launch happens as the probe
  // completes, with no further delay.
  fake.advanceBy(std::chrono::milliseconds(c.answeredAt));

  if (c.reuses) {
    ASSERT_EQ(fake.openedURLs().size(), 1u);
    EXPECT_EQ(fake.openedURLs()[0].url, kMainPage);
    EXPECT_EQ(msAt(fake.openedURLs()[0].at), c.answeredAt);
    EXPECT_THAT(fake.launches(), IsEmpty());
    // A single request at 0 ms shows that reusing a server sends no further probes.
    EXPECT_THAT(requestTimes(), ElementsAre(0));
  } else {
    ASSERT_EQ(fake.launches().size(), 1u);
    EXPECT_EQ(msAt(fake.launches()[0].at), c.answeredAt);
    // The startup wait's first probe follows the launch with no pause.
    EXPECT_THAT(requestTimes(), ElementsAre(0, c.answeredAt));
    // No timer is armed, since the wait's first probe goes out at once.
    EXPECT_THAT(fake.timers(), IsEmpty());
    EXPECT_THAT(fake.openedURLs(), IsEmpty());
  }
  EXPECT_THAT(fake.alerts(), IsEmpty());

  if (!c.reuses) {
    // The launcher keeps the child it started, and stops it on quit.
    quitNow();
    EXPECT_THAT(signalsTo(0), ElementsAre(SIGINT));
  }
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Answers, LaunchProbe,
    ::testing::Values(LaunchProbeCase{"Status200", FakeHttpAnswer::withStatus(200), 0, true},
                      LaunchProbeCase{"Status401", FakeHttpAnswer::withStatus(401, 20ms), 20, true},
                      LaunchProbeCase{"Status404", FakeHttpAnswer::withStatus(404), 0, true},
                      LaunchProbeCase{"Status499", FakeHttpAnswer::withStatus(499), 0, true},
                      LaunchProbeCase{"Status500", FakeHttpAnswer::withStatus(500), 0, false},
                      LaunchProbeCase{"Status503", FakeHttpAnswer::withStatus(503, 40ms), 40, false},
                      LaunchProbeCase{"Refused", FakeHttpAnswer::refused(), 0, false},
                      LaunchProbeCase{"Silent", FakeHttpAnswer::silent(), 1500, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, ReuseOpensTheHandOffURLAndQuitLeavesThatServerAlone) {
  // The hand-off URL already has a query, so the main page is appended as &next=/.
  writeHandOff(R"({"url": "http://localhost:8000/enter?token=abc"})");
  fake.setHttpScript(always(FakeHttpAnswer::withStatus(200)));
  launchApp();
  EXPECT_THAT(openedURLs(), ElementsAre("http://localhost:8000/enter?token=abc&next=/"));

  // A reused server is not the launcher's child. Quitting sends it no signal, never sleeps and
  // replies at once, at 30 s.
  fake.advanceBy(30s);
  fake.requestTermination();
  fake.runUntilIdle();

  ASSERT_TRUE(fake.exited());
  EXPECT_EQ(msAt(fake.exitRecord()->at), 30'000);
  EXPECT_THAT(fake.terminationReplies(), ElementsAre(TerminateReply::Now));
  EXPECT_THAT(fake.sleeps(), IsEmpty());
  EXPECT_THAT(fake.launches(), IsEmpty());
  EXPECT_THAT(requestTimes(), ElementsAre(0));
}

TEST_F(LaunchTest, StartsTheBundledInterpreterAsTheServedApplication) {
  // PYTHONPATH and PYTHONHOME are dropped and PYTHONNOUSERSITE is forced to 1.
  // PYTHONDONTWRITEBYTECODE, LUMIVANE_MODELS and LUMIVANE_LAUNCHER are added, and other variables
  // pass through unchanged.
  fake.setEnvironment({
      {"PATH", "/usr/bin:/bin"},
      {"HOME", fake.files().home().string()},
      {"PYTHONPATH", "/home/u/site"},
      {"PYTHONHOME", "/opt/python"},
      {"PYTHONNOUSERSITE", "0"},
      {"KEEP", "me"},
  });
  launchApp();

  ASSERT_EQ(fake.launches().size(), 1u);
  const fake::LaunchRecord& child = fake.launches()[0];
  // The interpreter, working directory and models all sit under this resources directory inside
  // the temporary bundle.
  const std::filesystem::path resources = fake.temporaryDirectory() / "bundle/share/lumivane";
  EXPECT_EQ(child.executable, resources / "python/bin/python3");
  EXPECT_THAT(child.arguments, ElementsAre("-m", "app", "--no-browser"));
  EXPECT_EQ(child.currentDirectory, resources / "lumivane");
  const Environment expected = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", fake.files().home().string()},
      {"KEEP", "me"},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
      {"LUMIVANE_MODELS", (resources / "models").string()},
      {"LUMIVANE_LAUNCHER", "1"},
  };
  EXPECT_EQ(child.environment, expected);
  // A termination handler is set, so the child's end is reported back.
  EXPECT_TRUE(child.hasTerminationHandler);
  EXPECT_TRUE(child.sameHandle);

  // The launcher keeps the child it started, and stops it on quit.
  quitNow();
  EXPECT_THAT(signalsTo(0), ElementsAre(SIGINT));
}

// The server answers only from 10 s. Reopening at 5 s opens the main page, returns false and
// starts no second child.
TEST_F(LaunchTest, ReopenWhileStartingOpensTheMainPageAndDeclines) {
  fake.setHttpScript(answersFrom(10s, 200));
  launchApp();
  fake.advanceBy(5s);
  fake.reopen(/*hasVisibleWindows=*/true);
  fake.runUntilIdle();

  EXPECT_THAT(fake.reopenResults(), ElementsAre(false));
  ASSERT_EQ(fake.openedURLs().size(), 1u);
  EXPECT_EQ(fake.openedURLs()[0].url, kMainPage);
  EXPECT_EQ(msAt(fake.openedURLs()[0].at), 5'000);
  EXPECT_EQ(fake.launches().size(), 1u);

  // The page opened on reopen does not count as the startup wait's: that one still opens the
  // page when the server answers.
  fake.advanceBy(10s);
  ASSERT_EQ(fake.openedURLs().size(), 2u);
  EXPECT_EQ(fake.openedURLs()[1].url, kMainPage);
  EXPECT_EQ(msAt(fake.openedURLs()[1].at), 10'000);
}

// Across four menu choices and a reopen, each per-user directory is looked up once. The only file
// read is launch.json under Application Support, both Show Log choices reveal the same log path,
// and the home directory stays empty.
TEST_F(LaunchTest, PerUserPathsAreResolvedOnceAndCreateNothing) {
  fake.setHttpScript(always(FakeHttpAnswer::withStatus(200)));  // reuse: no log is prepared
  launchApp();
  for (const char* title : {"Open Lumivane", "Show Log", "Connect Quest\u2026", "Show Log"}) {
    ASSERT_TRUE(fake.chooseMenuItem(title)) << title;
    fake.runUntilIdle();
  }
  fake.reopen();
  fake.runUntilIdle();

  EXPECT_EQ(fake.files().directoryLookups(SearchPathDirectory::ApplicationSupport), 1);
  EXPECT_EQ(fake.files().directoryLookups(SearchPathDirectory::Library), 1);
  ASSERT_FALSE(fake.files().filesRead().empty());
  for (const auto& [path, limit] : fake.files().filesRead()) {
    EXPECT_EQ(path, fake.files().applicationSupport() / "Lumivane" / "data/launch.json");
  }
  ASSERT_EQ(fake.reveals().size(), 2u);
  for (const auto& reveal : fake.reveals()) {
    EXPECT_THAT(reveal.urls, ElementsAre(fake.files().library() / "Logs/Lumivane/lumivane.log"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(fake.files().home()));
}

// The first child exits at 10 s, and the alert's first button starts a second one. The Library
// lookup still happens only once, for both launches and the later Show Log.
TEST_F(LaunchTest, StartingTheServerAsksForTheLogPathOnlyOnce) {
  FakeChildScript firstChild = exitsAfter(10s);
  fake.addChild(firstChild);
  fake.addAlertReply(AlertReply{kAlertFirstButtonReturn});  // Start Again
  launchApp();
  fake.advanceBy(11s);
  ASSERT_TRUE(fake.chooseMenuItem("Show Log"));
  fake.runUntilIdle();

  EXPECT_EQ(fake.launches().size(), 2u);
  EXPECT_EQ(fake.files().directoryLookups(SearchPathDirectory::Library), 1);
}

}  // namespace
}  // namespace lumivane::scenario
