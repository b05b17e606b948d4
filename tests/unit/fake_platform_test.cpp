// The fake platform's own model of time and threads, which every scenario relies on.
#include "fake/fake_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace lumivane::fake {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives milliseconds since the fake's epoch, truncated by duration_cast, so expectations read as
// plain numbers.
long long msAt(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - FakePlatform::epoch()).count();
}

// A delegate whose answers the test chooses.
struct ScriptedDelegate : ApplicationDelegate {
  // By default nothing happens at launch and termination goes ahead at once; tests replace only
  // the functions they need.
  std::function<void()> launched = [] {};
  std::function<TerminateReply()> shouldTerminate = [] { return TerminateReply::Now; };
  void applicationDidFinishLaunching() override { launched(); }
  bool applicationShouldHandleReopen(bool) override { return false; }
  TerminateReply applicationShouldTerminate() override { return shouldTerminate(); }
};

// Trace: a runs at 100 and posts one task for 200 and one for 5100. At 200, b1 and b2, posted at
// 0, run before the task a posted at 100, so tasks due at the same time run in posting order. c
// runs at 300. advanceBy leaves the clock at 1000 even with nothing due then, and the 5100 task
// stays pending.
TEST(FakeQueue, RunsTasksByDueTimeThenPostingOrderWithTheClockAtEachDueTime) {
  FakePlatform fake;
  std::vector<std::pair<std::string, long long>> ran;
  auto note = [&](std::string name) { ran.emplace_back(std::move(name), msAt(fake.currentTime())); };
  fake.asyncAfter(300ms, [&] { note("c"); });
  fake.asyncAfter(100ms, [&] {
    note("a");
    fake.asyncAfter(100ms, [&] { note("posted by a"); });
    fake.asyncAfter(5s, [&] { note("too late"); });
  });
  fake.asyncAfter(200ms, [&] { note("b1"); });
  fake.asyncAfter(200ms, [&] { note("b2"); });

  fake.advanceBy(1s);

  using Ran = std::pair<std::string, long long>;
  EXPECT_THAT(ran, ElementsAre(Ran{"a", 100}, Ran{"b1", 200}, Ran{"b2", 200},
                               Ran{"posted by a", 200}, Ran{"c", 300}));
  EXPECT_EQ(msAt(fake.currentTime()), 1000);
  EXPECT_EQ(fake.pendingTasks(), 1u);
}

// The nested async is due at the current time and runs in the same call, while the 1 ms task does
// not, so ran ends at 2 and the clock stays at 0.
TEST(FakeQueue, RunUntilIdleRunsOnlyWhatIsDueNow) {
  FakePlatform fake;
  int ran = 0;
  fake.async([&] {
    ++ran;
    fake.async([&] { ++ran; });
    fake.asyncAfter(1ms, [&] { ran += 100; });
  });
  fake.runUntilIdle();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(msAt(fake.currentTime()), 0);
}

// The child ends at 300 ms, inside the 500 ms sleep, and its termination handler runs then, off
// the main thread. The 100 ms timer and the task the handler posts both wait until the sleep is
// over and the main queue runs. Posting from the handler is allowed, so no violation is recorded.
TEST(FakeQueue, SleepBlocksMainWorkWhileOtherThreadsGoOn) {
  FakePlatform fake;
  FakeChildScript script;
  script.exitAfter = 300ms;
  fake.addChild(script);
  bool handlerRan = false;
  bool mainWorkRan = false;
  ProcessDescription description;
  description.terminationHandler = [&](std::shared_ptr<Process>) {
    handlerRan = true;
    fake.async([&] { mainWorkRan = true; });
  };
  const std::shared_ptr<Process> child = fake.launch(std::move(description)).process;
  ASSERT_NE(child, nullptr);
  fake.asyncAfter(100ms, [&] { mainWorkRan = true; });

  fake.sleepFor(500ms);

  EXPECT_FALSE(child->isRunning());
  EXPECT_TRUE(handlerRan);
  EXPECT_FALSE(mainWorkRan);
  EXPECT_EQ(msAt(fake.currentTime()), 500);
  fake.runUntilIdle();
  EXPECT_TRUE(mainWorkRan);
  EXPECT_THAT(fake.violations(), IsEmpty());
}

// The wall clock may be stepped alone, also while the main thread sleeps; the monotonic clock
// and the timers keep the virtual time.
TEST(FakeClock, AStepMovesTheWallClockAloneAndLandsDuringASleep) {
  // The step falls due 200 ms in and moves now() back an hour. currentTime and monotonicNow keep
  // counting virtual time, and the 1 s timer waits on that time.
  FakePlatform fake;
  const MonotonicTime start = fake.monotonicNow();
  bool timerRan = false;
  fake.asyncAfter(1s, [&] { timerRan = true; });
  fake.stepWallClock(-std::chrono::hours(1), 200ms);

  fake.sleepFor(500ms);
  EXPECT_EQ(fake.now(), FakePlatform::epoch() + 500ms - std::chrono::hours(1));
  EXPECT_EQ(fake.monotonicNow() - start, 500ms);
  EXPECT_FALSE(timerRan);

  fake.advanceBy(500ms);
  EXPECT_TRUE(timerRan);
  EXPECT_EQ(msAt(fake.currentTime()), 1'000);
  EXPECT_EQ(fake.monotonicNow() - start, 1s);
  EXPECT_EQ(fake.now(), FakePlatform::epoch() + 1s - std::chrono::hours(1));
}

// launch hands out the scripts queued by addChild in order, so a ignores SIGINT, b ignores both
// signals and c ends 1 s after SIGINT. terminate ends a at once with no time passing, while b
// keeps running.
TEST(FakeProcess, RunsUntilItsScriptSaysOtherwise) {
  FakePlatform fake;
  FakeChildScript ignoresSigint;
  ignoresSigint.exitAfterSigint.reset();
  FakeChildScript ignoresBoth = ignoresSigint;
  ignoresBoth.exitsOnSigterm = false;
  FakeChildScript slowOnSigint;
  slowOnSigint.exitAfterSigint = 1s;
  for (const FakeChildScript& script : {ignoresSigint, ignoresBoth, slowOnSigint}) {
    fake.addChild(script);
  }
  const auto a = fake.launch(ProcessDescription{}).process;
  const auto b = fake.launch(ProcessDescription{}).process;
  const auto c = fake.launch(ProcessDescription{}).process;
  for (const auto& process : {a, b, c}) process->interrupt();
  fake.advanceBy(999ms);
  EXPECT_TRUE(a->isRunning());
  EXPECT_TRUE(b->isRunning());
  EXPECT_TRUE(c->isRunning());
  fake.advanceBy(1ms);
  EXPECT_FALSE(c->isRunning());
  EXPECT_EQ(c->terminationStatus(), SIGINT);
  a->terminate();
  b->terminate();
  EXPECT_FALSE(a->isRunning());
  EXPECT_EQ(a->terminationStatus(), SIGTERM);
  EXPECT_TRUE(b->isRunning());
  EXPECT_THAT(fake.violations(), IsEmpty());
}

// launch with no description starts the application and calls the delegate. The terminate inside
// that call ends the process at 0 ms with status 0 and never returns to the delegate, and the task
// due at 1 s never runs. Any platform call after that is logged as a violation with the text
// below.
TEST(FakeTerminate, NowEndsTheProcessWithoutReturning) {
  FakePlatform fake;
  ScriptedDelegate delegate;
  fake.setDelegate(&delegate);
  bool returned = false;
  bool laterTaskRan = false;
  delegate.launched = [&] {
    fake.terminate();
    returned = true;
  };
  fake.asyncAfter(1s, [&] { laterTaskRan = true; });
  fake.launch();
  fake.advanceBy(2s);

  EXPECT_FALSE(returned);
  EXPECT_FALSE(laterTaskRan);
  ASSERT_TRUE(fake.exitRecord().has_value());
  EXPECT_EQ(msAt(fake.exitRecord()->at), 0);
  EXPECT_EQ(fake.exitRecord()->status, 0);
  EXPECT_THAT(fake.violations(), IsEmpty());

  fake.openURL("http://localhost:8000/");
  EXPECT_THAT(fake.violations(), ElementsAre("openURL http://localhost:8000/ after the process ended"));
}

// A terminate made while the delegate is still answering a termination request is counted as
// dropped instead of ending the process, and the Cancel reply is recorded.
TEST(FakeTerminate, OtherRepliesReturnAndARequestDuringTheAnswerIsDropped) {
  FakePlatform fake;
  ScriptedDelegate delegate;
  fake.setDelegate(&delegate);
  delegate.shouldTerminate = [&] {
    fake.terminate();
    return TerminateReply::Cancel;
  };
  fake.requestTermination();
  fake.runUntilIdle();
  EXPECT_FALSE(fake.exited());
  EXPECT_EQ(fake.droppedTerminations(), 1);
  EXPECT_THAT(fake.terminationReplies(), ElementsAre(TerminateReply::Cancel));
}

// The scripted reply takes 2 s, so the 500 and 1500 ms timers run during the modal loop and the
// 2500 ms one does not. An alert with no scripted reply returns the first button at once. Only the
// first alert directly follows activateIgnoringOtherApps.
TEST(FakeAlert, TimersRunWhileTheUserThinks) {
  FakePlatform fake;
  fake.addAlertReply(AlertReply{kAlertSecondButtonReturn, 2s});
  std::vector<long long> ticks;
  fake.asyncAfter(500ms, [&] { ticks.push_back(msAt(fake.currentTime())); });
  fake.asyncAfter(1500ms, [&] { ticks.push_back(msAt(fake.currentTime())); });
  fake.asyncAfter(2500ms, [&] { ticks.push_back(msAt(fake.currentTime())); });

  fake.activateIgnoringOtherApps();
  EXPECT_EQ(fake.runModal(Alert{"m", "i", {"A", "B"}}), kAlertSecondButtonReturn);
  EXPECT_EQ(fake.runModal(Alert{"unscripted", "", {}}), kAlertFirstButtonReturn);

  EXPECT_THAT(ticks, ElementsAre(500, 1500));
  ASSERT_EQ(fake.alerts().size(), 2u);
  EXPECT_TRUE(fake.alerts()[0].activatedJustBefore);
  EXPECT_TRUE(fake.alerts()[0].scripted);
  EXPECT_EQ(msAt(*fake.alerts()[0].dismissedAt), 2000);
  EXPECT_FALSE(fake.alerts()[1].activatedJustBefore);
  EXPECT_FALSE(fake.alerts()[1].scripted);
}

// Each case gets its own platform. A refused request completes at 0 ms without a status, and the
// 401 arrives at 200 ms. An answer slower than the 1500 ms timeout, or no answer, completes at the
// timeout without a status.
TEST(FakeHttp, AnswersArriveOnTheClientThreadAtTheirTime) {
  const struct {
    FakeHttpAnswer answer;
    long long completesAt;
    std::optional<int> status;
  } cases[] = {
      {FakeHttpAnswer::refused(), 0, std::nullopt},
      {FakeHttpAnswer::withStatus(401, 200ms), 200, 401},
      {FakeHttpAnswer::withStatus(200, 2s), 1500, std::nullopt},
      {FakeHttpAnswer::silent(), 1500, std::nullopt},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.setHttpScript([&](TimePoint) { return c.answer; });
    std::optional<HttpResult> result;
    fake.get("http://127.0.0.1:8000/login", 1500ms, [&](HttpResult r) { result = r; });
    fake.advanceBy(10s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->statusCode, c.status);
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(msAt(*fake.requests()[0].completedAt), c.completesAt);
  }
}

// The termination handler runs off the main thread, where only posting to the main queue is
// allowed, so calling openURL there is recorded as a violation.
TEST(FakeThreads, BackgroundWorkMayOnlyPostToTheMainQueue) {
  FakePlatform fake;
  FakeChildScript script;
  script.exitAfter = 100ms;
  fake.addChild(script);
  ProcessDescription description;
  description.terminationHandler = [&](std::shared_ptr<Process>) { fake.openURL("x"); };
  ASSERT_NE(fake.launch(std::move(description)).process, nullptr);
  fake.advanceBy(1s);
  EXPECT_THAT(fake.violations(), ElementsAre("openURL x off the main thread"));
}

// An HTTP completion is main-thread work: it may use the platform, and it waits while the
// main thread sleeps.
TEST(FakeThreads, HttpCompletionsRunOnTheMainThread) {
  FakePlatform fake;
  fake.setHttpScript([](TimePoint) { return FakeHttpAnswer::withStatus(200, 50ms); });
  bool completed = false;
  fake.get("http://127.0.0.1:8000/login", 1500ms, [&](HttpResult) {
    completed = true;
    fake.openURL("x");
  });
  // The answer is due at 50 ms, inside the sleep, yet its completion waits for the main queue.
  fake.sleepFor(100ms);
  EXPECT_FALSE(completed);
  fake.runUntilIdle();
  EXPECT_TRUE(completed);
  EXPECT_THAT(fake.violations(), IsEmpty());
}

}  // namespace
}  // namespace lumivane::fake
