// Another user's listener on the served application's port: nothing is started or opened at
// launch, and no page is opened while it is there, whichever moment the launcher would open one.
#include <tuple>

#include "scenario.h"
#include "supervision/port_owner.h"

namespace lumivane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Listeners with this uid count as the user's own, so no case that uses only this uid expects an
// alert.
constexpr std::uint32_t kOwn = FakePlatform::kUserID;
// SetUp names this uid "nobody", so alerts about it give both the name and the uid in the form
// "“nobody” (uid 65534)".
constexpr std::uint32_t kNobody = 65534;
constexpr const char* kNotOpened = "Lumivane didn't open its page";
constexpr const char* kCreditsPage = "http://localhost:8000/licenses";

// One way the port can be held: the listeners installed on the fake, and the alert text expected
// for them. The test treats an empty alertText as "no foreign listener" and checks only its first
// character to decide this.
struct ListenerCase {
  const char* name;
  std::vector<PortListener> listeners;
  // The informative text of the alert; empty when every listener is the user's own.
  const char* alertText;
};

// gtest prints the case by its name, so a failure names the case rather than dumping the listener
// vector.
void PrintTo(const ListenerCase& c, std::ostream* os) { *os << c.name; }

// The text always names the first listener not owned by the user: own_and_foreign names ::1, not
// 127.0.0.1. A uid with no known name, such as 4242, is shown by uid only, and uid 0 is named
// "root" through SetUp.
const ListenerCase kListenerCases[] = {
    {"nothing", {}, ""},
    {"own_v4", {{"127.0.0.1", kOwn}}, ""},
    {"own_v4_and_v6", {{"127.0.0.1", kOwn}, {"::1", kOwn}}, ""},
    {"foreign_v4",
     {{"127.0.0.1", kNobody}},
     "Port 8000 is in use by a program of the user \u201cnobody\u201d (uid 65534) on 127.0.0.1. "
     "Lumivane opens its pages only at a server of your own."},
    {"foreign_v6_only",
     {{"::1", kNobody}},
     "Port 8000 is in use by a program of the user \u201cnobody\u201d (uid 65534) on ::1. "
     "Lumivane opens its pages only at a server of your own."},
    {"foreign_wildcard",
     {{"::", 4242}},
     "Port 8000 is in use by a program of the user with uid 4242 on ::. Lumivane opens its pages "
     "only at a server of your own."},
    {"foreign_mapped_v4",
     {{"::ffff:127.0.0.1", kNobody}},
     "Port 8000 is in use by a program of the user \u201cnobody\u201d (uid 65534) on "
     "::ffff:127.0.0.1. Lumivane opens its pages only at a server of your own."},
    {"root",
     {{"0.0.0.0", 0}},
     "Port 8000 is in use by a program of the user \u201croot\u201d (uid 0) on 0.0.0.0. Lumivane "
     "opens its pages only at a server of your own."},
    {"own_and_foreign",
     {{"127.0.0.1", kOwn}, {"::1", kNobody}},
     "Port 8000 is in use by a program of the user \u201cnobody\u201d (uid 65534) on ::1. "
     "Lumivane opens its pages only at a server of your own."},
};

// When the listeners appear, and what the launcher is about to open then.
enum class Moment { Launch, Readiness, Menu, Reopen, Credits };

// The array is indexed by the enum's value, so its order must follow the declaration order of
// Moment.
void PrintTo(Moment m, std::ostream* os) {
  static const char* const names[] = {"launch", "readiness", "menu", "reopen", "credits"};
  *os << names[static_cast<int>(m)];
}

class ForeignListener : public Scenario,
                        public ::testing::WithParamInterface<std::tuple<ListenerCase, Moment>> {
 protected:
  // A request sent before 2 s of virtual time is refused. The launch probe at 0 therefore finds
  // nothing, and the launcher starts its own child, which answers from 2 s on.
  void SetUp() override {
    fake.setUserNames({{0, "root"}, {kNobody, "nobody"}});
    // Nothing answers at launch; the started server answers from 2 s on.
    fake.setHttpScript(answersFrom(std::chrono::seconds(2), 200));
  }
};

TEST_P(ForeignListener, OpensNoPageAndStartsNothingWhileAnotherUserHoldsThePort) {
  const auto& [c, moment] = GetParam();
  // A case counts as foreign exactly when it expects an alert; the own-only cases have an empty
  // alertText.
  const bool foreign = *c.alertText != '\0';

  // At Launch, the listeners are present before applicationDidFinishLaunching, so the launcher
  // must refuse before it probes or starts anything.
  if (moment == Moment::Launch) {
    fake.setListeners(c.listeners);
    launchApp();
    // Three seconds passes the 2 s answer, so in an own-only case the child has started and the
    // main page is open by now.
    fake.advanceBy(std::chrono::seconds(3));
    if (foreign) {
      ASSERT_EQ(fake.alerts().size(), 1u);
      EXPECT_EQ(fake.alerts()[0].alert.messageText, kCouldNotStart);
      EXPECT_EQ(fake.alerts()[0].alert.informativeText, c.alertText);
      EXPECT_THAT(fake.alerts()[0].alert.buttons, IsEmpty());
      EXPECT_TRUE(fake.alerts()[0].activatedJustBefore);
      EXPECT_THAT(fake.requests(), IsEmpty());  // not even the probe: its answer means nothing
      EXPECT_THAT(fake.launches(), IsEmpty());
      EXPECT_THAT(openedURLs(), IsEmpty());
      // The launcher ends with status 0 after the alert, with no child to stop.
      ASSERT_TRUE(fake.exited());
      EXPECT_EQ(fake.exitRecord()->status, 0);
    } else {
      EXPECT_THAT(fake.alerts(), IsEmpty());
      EXPECT_EQ(fake.launches().size(), 1u);
      EXPECT_THAT(openedURLs(), ElementsAre(kMainPage));
      EXPECT_FALSE(fake.exited());
    }
    return;
  }

  // For every other moment, the launch itself sees no listeners and starts the child normally.
  launchApp();
  if (moment == Moment::Readiness) {
    fake.advanceBy(std::chrono::seconds(1));  // the child runs, and does not answer yet
    // The listeners appear after the child starts but before its first answer at 2 s, so the page
    // that readiness would open meets them.
    fake.setListeners(c.listeners);
    fake.advanceBy(std::chrono::seconds(2));
  } else {
    // By 3 s readiness has opened the main page once, so exactly one URL precedes the listeners in
    // these moments.
    fake.advanceBy(std::chrono::seconds(3));
    ASSERT_THAT(openedURLs(), ElementsAre(kMainPage));
    fake.setListeners(c.listeners);
    if (moment == Moment::Menu) {
      ASSERT_TRUE(fake.chooseMenuItem("Open Lumivane"));
    } else if (moment == Moment::Credits) {
      ASSERT_TRUE(fake.chooseMenuItem("Licences & Credits"));
    } else {
      fake.reopen();
    }
    // Menu choices and reopen only queue work; running until idle lets the page check and any
    // alert happen before the checks below.
    fake.runUntilIdle();
  }

  // The server is ours and keeps running whatever the outcome.
  ASSERT_EQ(fake.launches().size(), 1u);
  // Even with a foreign listener, the launcher neither signals nor restarts the child it started.
  EXPECT_THAT(signalsTo(0), IsEmpty());
  EXPECT_FALSE(fake.exited());

  // The Credits moment asks for the licences page; every other moment, including readiness, asks
  // for the main page.
  const std::string page = moment == Moment::Credits ? kCreditsPage : kMainPage;
  // This counts the URLs opened before the listeners appeared: 0 when they appear during the
  // startup wait, 1 (the main page) otherwise.
  const std::size_t before = moment == Moment::Readiness ? 0 : 1;
  if (foreign) {
    ASSERT_EQ(fake.alerts().size(), 1u);
    EXPECT_EQ(fake.alerts()[0].alert.messageText, kNotOpened);
    EXPECT_EQ(fake.alerts()[0].alert.informativeText, c.alertText);
    EXPECT_EQ(fake.alerts()[0].alert.buttons.size(), 1u);
    EXPECT_EQ(fake.openedURLs().size(), before);
  } else {
    EXPECT_THAT(fake.alerts(), IsEmpty());
    ASSERT_EQ(fake.openedURLs().size(), before + 1);
    EXPECT_EQ(fake.openedURLs().back().url, page);
  }
}

// Every listener case is crossed with every moment: 9 cases × 5 moments give 45 tests.
INSTANTIATE_TEST_SUITE_P(
    ListenersAndMoments, ForeignListener,
    ::testing::Combine(::testing::ValuesIn(kListenerCases),
                       ::testing::Values(Moment::Launch, Moment::Readiness, Moment::Menu,
                                         Moment::Reopen, Moment::Credits)),
    [](const ::testing::TestParamInfo<std::tuple<ListenerCase, Moment>>& info) {
      // Test names read, for example, "foreign_v4_at_launch", built from the case name and the
      // moment's PrintTo text.
      std::ostringstream name;
      name << std::get<0>(info.param).name << "_at_";
      PrintTo(std::get<1>(info.param), &name);
      return name.str();
    });

using PortOwnerScenario = Scenario;

TEST_F(PortOwnerScenario, PagesOpenAgainOnceThePortIsTheUsersAlone) {
  // A server that always answers 200 means the launch probe succeeds, so the launcher reuses it
  // and opens the main page once without starting a child.
  fake.setHttpScript(always(FakeHttpAnswer::withStatus(200)));
  launchApp();  // reuse: the main page once
  // With one foreign listener among the user's own, the first Connect Quest choice is refused with
  // an alert.
  fake.setListeners({{"127.0.0.1", FakePlatform::kUserID}, {"::1", kNobody}});
  ASSERT_TRUE(fake.chooseMenuItem("Connect Quest\u2026"));
  fake.runUntilIdle();
  // Once only the user's own listener remains, the same menu item opens the pairing page.
  fake.setListeners({{"127.0.0.1", FakePlatform::kUserID}});
  ASSERT_TRUE(fake.chooseMenuItem("Connect Quest\u2026"));
  fake.runUntilIdle();
  EXPECT_THAT(alertMessages(), ElementsAre(kNotOpened));
  // Only the second Connect Quest opened a page; the refused one added nothing.
  EXPECT_THAT(openedURLs(), ElementsAre(kMainPage, "http://localhost:8000/?pair=1"));
  // Asked afresh at launch and at each page, about the served application's port.
  EXPECT_THAT(fake.listenerQueries(), ElementsAre(8000, 8000, 8000, 8000));
}

TEST_F(PortOwnerScenario, OnlyTheSignInLinkGoesThroughTheSecretOpening) {
  fake.setHttpScript(always(FakeHttpAnswer::withStatus(200)));
  launchApp();  // no hand-off file yet: the direct URL
  // The hand-off file is written after launch, so only later page openings can read it.
  writeHandOff(R"({"url": "http://localhost:8000/login?token=abc"})");
  ASSERT_TRUE(fake.chooseMenuItem("Open Lumivane"));
  ASSERT_TRUE(fake.chooseMenuItem("Licences & Credits"));
  fake.runUntilIdle();
  // The sign-in link gets next=/ appended and goes through the secret opening. The credits page,
  // opened after it, uses the plain opening even though the hand-off file still exists.
  ASSERT_EQ(fake.openedURLs().size(), 3u);
  EXPECT_EQ(fake.openedURLs()[0].url, kMainPage);
  EXPECT_FALSE(fake.openedURLs()[0].secret);
  EXPECT_EQ(fake.openedURLs()[1].url, "http://localhost:8000/login?token=abc&next=/");
  EXPECT_TRUE(fake.openedURLs()[1].secret);
  EXPECT_EQ(fake.openedURLs()[2].url, kCreditsPage);
  EXPECT_FALSE(fake.openedURLs()[2].secret);
}

TEST(ForeignListenerText, NamesTheOwnerByNameWhenKnownAndAlwaysByUid) {
  EXPECT_EQ(foreignListenerText(8000, {"::1", 65534}, "nobody"),
            "Port 8000 is in use by a program of the user \u201cnobody\u201d (uid 65534) on ::1. "
            "Lumivane opens its pages only at a server of your own.");
  // With no known name for the uid, the text falls back to "the user with uid N".
  EXPECT_EQ(foreignListenerText(8000, {"127.0.0.2", 1001}, std::nullopt),
            "Port 8000 is in use by a program of the user with uid 1001 on 127.0.0.2. Lumivane "
            "opens its pages only at a server of your own.");
}

TEST(ForeignListenerChoice, TheFirstListenerNotOwnedByTheUser) {
  EXPECT_EQ(foreignListener({}, 1000), std::nullopt);
  EXPECT_EQ(foreignListener({{"127.0.0.1", 1000}, {"::1", 1000}}, 1000), std::nullopt);
  // Two listeners are foreign here, and the first in order, ::1 with uid 0, is returned, not ::.
  EXPECT_EQ(foreignListener({{"127.0.0.1", 1000}, {"::1", 0}, {"::", 7}}, 1000),
            (PortListener{"::1", 0}));
}

}  // namespace
}  // namespace lumivane::scenario
