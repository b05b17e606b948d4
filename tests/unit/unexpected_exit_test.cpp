// A server child that ends on its own: the unexpected-stop alert and what each choice does.
#include <csignal>

#include "scenario.h"

namespace lumivane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ExitStatus : public Scenario, public ::testing::WithParamInterface<int> {};

// The server never answers, so the startup wait is still probing when the child ends; the
// user reads the alert for 3 s before choosing Quit.
TEST_P(ExitStatus, AnyStatusBringsTheSameAlert) {
  fake.addChild(exitsAfter(10s, GetParam()));
  fake.addAlertReply(AlertReply{kAlertThirdButtonReturn, 3s});
  launchApp();
  fake.advanceBy(20s);

  ASSERT_EQ(fake.alerts().size(), 1u);
  const fake::AlertRecord& alert = fake.alerts()[0];
  EXPECT_EQ(alert.alert.messageText, kStopped);
  EXPECT_EQ(alert.alert.informativeText, kStoppedInfo);
  EXPECT_THAT(alert.alert.buttons, ElementsAre("Start Again", "Show Log", "Quit"));
  EXPECT_TRUE(alert.activatedJustBefore);
  EXPECT_EQ(msAt(alert.shownAt), 10'000);
  // The launcher let go of the child: the wait's next answer, under the alert, ended it.
  EXPECT_EQ(msAt(fake.requests().back().sentAt), 10'000);
  ASSERT_TRUE(fake.exited());
  EXPECT_EQ(msAt(fake.exitRecord()->at), 13'000);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExitStatus, ::testing::Values(0, 1, SIGINT, SIGKILL, SIGTERM));

struct ChoiceCase {
  const char* name;
  int result;
  bool revealsLog;
};

// Failures name the case, not its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class EndingChoice : public Scenario, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(EndingChoice, EndsTheApplicationWithNoChildToStop) {
  fake.setHttpScript(answersFrom(1s, 200));
  fake.addChild(exitsAfter(10s, 1));
  fake.addAlertReply(AlertReply{GetParam().result, 4s});
  launchApp();
  fake.advanceBy(30s);

  if (GetParam().revealsLog) {
    ASSERT_EQ(fake.reveals().size(), 1u);
    EXPECT_THAT(fake.reveals()[0].urls, ElementsAre(logPath()));
    EXPECT_EQ(msAt(fake.reveals()[0].at), 14'000);
  } else {
    EXPECT_THAT(fake.reveals(), IsEmpty());
  }
  ASSERT_TRUE(fake.exited());
  EXPECT_EQ(msAt(fake.exitRecord()->at), 14'000);
  EXPECT_THAT(fake.sleeps(), IsEmpty());
  EXPECT_THAT(child(0)->signals(), IsEmpty());
  EXPECT_EQ(fake.launches().size(), 1u);
  EXPECT_THAT(alertMessages(), ElementsAre(kStopped));
}

INSTANTIATE_TEST_SUITE_P(
    Results, EndingChoice,
    ::testing::Values(ChoiceCase{"ShowLog", kAlertSecondButtonReturn, true},
                      ChoiceCase{"Quit", kAlertThirdButtonReturn, false},
                      ChoiceCase{"FourthButton", 1003, false},
                      ChoiceCase{"Zero", 0, false},
                      ChoiceCase{"Negative", -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

using UnexpectedExit = Scenario;

TEST_F(UnexpectedExit, StartAgainAfterThePageWasOpenedOpensNoSecondPage) {
  fake.setHttpScript(answersFrom(1s, 200));
  fake.addChild(exitsAfter(10s, 1));
  fake.addAlertReply(AlertReply{kAlertFirstButtonReturn});
  launchApp();
  fake.advanceBy(60s);

  ASSERT_EQ(fake.launches().size(), 2u);
  EXPECT_EQ(msAt(fake.launches()[1].at), 10'000);
  ASSERT_EQ(fake.openedURLs().size(), 1u);
  EXPECT_EQ(msAt(fake.openedURLs()[0].at), 1'000);
  // The new wait saw the server at its first probe and ended there, opening nothing.
  EXPECT_EQ(msAt(fake.requests().back().sentAt), 10'000);
  EXPECT_EQ(fake.requests().back().statusCode, std::optional<int>(200));

  // The launcher holds the new child, not the old one: quitting stops the new one.
  quitNow();
  EXPECT_THAT(signalsTo(0), IsEmpty());
  EXPECT_THAT(signalsTo(1), ElementsAre(SIGINT));
}

TEST_F(UnexpectedExit, StartAgainAfterAChildThatNeverAnsweredOpensThePageWhenItAnswers) {
  fake.setHttpScript(answersFrom(20s, 200));
  fake.addChild(exitsAfter(10s, 1));
  fake.addAlertReply(AlertReply{kAlertFirstButtonReturn});
  launchApp();
  fake.advanceBy(60s);

  ASSERT_EQ(fake.launches().size(), 2u);
  ASSERT_EQ(fake.openedURLs().size(), 1u);
  EXPECT_EQ(fake.openedURLs()[0].url, kMainPage);
  EXPECT_EQ(msAt(fake.openedURLs()[0].at), 20'000);
  // Both waits, the first child's and the second's, saw the server; only the first opened.
  std::size_t answered = 0;
  for (const auto& request : fake.requests()) answered += request.statusCode == 200;
  EXPECT_EQ(answered, 2u);
}

TEST_F(UnexpectedExit, EveryRestartedChildThatDiesBringsTheAlertAgain) {
  fake.addChild(exitsAfter(10s));
  fake.addChild(exitsAfter(5s));
  fake.addChild(exitsAfter(5s));
  fake.addAlertReply(AlertReply{kAlertFirstButtonReturn});
  fake.addAlertReply(AlertReply{kAlertFirstButtonReturn});
  fake.addAlertReply(AlertReply{kAlertThirdButtonReturn});
  launchApp();
  fake.advanceBy(60s);

  EXPECT_THAT(alertMessages(), ElementsAre(kStopped, kStopped, kStopped));
  std::vector<long long> shown;
  for (const auto& alert : fake.alerts()) shown.push_back(msAt(alert.shownAt));
  EXPECT_THAT(shown, ElementsAre(10'000, 15'000, 20'000));
  EXPECT_EQ(fake.launches().size(), 3u);
  ASSERT_TRUE(fake.exited());
  EXPECT_EQ(msAt(fake.exitRecord()->at), 20'000);
}

TEST_F(UnexpectedExit, StartAgainWhoseLaunchFailsEndsTheApplication) {
  fake.addChild(exitsAfter(10s));
  fake.addChild(failsToLaunch("launch path not accessible"));
  fake.addAlertReply(AlertReply{kAlertFirstButtonReturn});
  launchApp();
  fake.advanceBy(60s);

  EXPECT_THAT(alertMessages(), ElementsAre(kStopped, kCouldNotStart));
  EXPECT_EQ(fake.alerts()[1].alert.informativeText,
            std::string("launch path not accessible") + kTryAgain);
  EXPECT_TRUE(fake.alerts()[1].activatedJustBefore);
  ASSERT_TRUE(fake.exited());
  EXPECT_EQ(msAt(fake.exitRecord()->at), 10'000);
  // Nothing is left to stop: the first child has ended and the second never started.
  EXPECT_THAT(signalsTo(0), IsEmpty());
  EXPECT_THAT(fake.sleeps(), IsEmpty());
}

// A platform that has asked the launcher to terminate but not yet ended the process: the
// report of the child that the stop ended only forgets it.
TEST_F(UnexpectedExit, WhileQuittingTheEndIsOnlyForgotten) {
  fake.setHttpScript(answersFrom(1s, 200));
  launchApp();
  fake.advanceBy(5s);
  ASSERT_EQ(launcher->applicationShouldTerminate(), TerminateReply::Now);
  ASSERT_THAT(signalsTo(0), ElementsAre(SIGINT));
  fake.runUntilIdle();

  EXPECT_TRUE(child(0)->handlerCalled());
  EXPECT_EQ(child(0)->statusReads(), 1);
  EXPECT_THAT(fake.alerts(), IsEmpty());
  EXPECT_EQ(fake.launches().size(), 1u);

  // A repeated request (a second signal) finds no child left to ask about.
  const std::size_t callsBefore = fake.calls().size();
  EXPECT_EQ(launcher->applicationShouldTerminate(), TerminateReply::Now);
  for (std::size_t i = callsBefore; i < fake.calls().size(); ++i) {
    EXPECT_THAT(fake.calls()[i].call, ::testing::Not(::testing::StartsWith("process.")));
  }
  EXPECT_THAT(signalsTo(0), ElementsAre(SIGINT));
}

}  // namespace
}  // namespace lumivane::scenario
