// Which way shows the status item, for each combination of what has been seen of the tray
// hosts that matters: one table, read row by row as a desktop would present itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qt/tray/tray_choice.h"

namespace lumivane::qt::testing {
namespace {

using R = Registration;
using C = TrayChoice;

// One desktop case: a label for failure messages, the sightings passed to chooseTray, and the
// choice it must return.
struct Row {
  // Streamed after a failed expectation, so a failure names its row rather than an index.
  std::string desktop;
  // Aggregate-initialised in the field order listed above kRows, so swapping two bools in a row
  // changes the case silently. For example, the two "never answered" rows differ only in
  // graceOver, and the expected choice moves from Waiting to Window.
  TraySightings seen;
  TrayChoice expected;
};

// Fields: busLost, itemPublished, watcherPresent, hostRegistered, registration, xembedTray,
// graceOver.
const std::vector<Row> kRows{
    {"a panel that accepted the item", {false, true, true, true, R::Accepted, false, false}, C::StatusNotifierItem},
    {"the same after the grace period", {false, true, true, true, R::Accepted, false, true}, C::StatusNotifierItem},
    {"a panel with an XEmbed tray as well", {false, true, true, true, R::Accepted, true, false}, C::StatusNotifierItem},
    {"a panel whose answer is awaited", {false, true, true, true, R::Pending, false, false}, C::Waiting},
    {"a panel that never answered, grace over", {false, true, true, true, R::Pending, false, true}, C::Window},
    {"a panel that refused the item", {false, true, true, true, R::Refused, false, false}, C::Waiting},
    {"a panel that refused it, grace over", {false, true, true, true, R::Refused, false, true}, C::Window},
    {"a panel that refused it, beside an XEmbed tray", {false, true, true, true, R::Refused, true, true}, C::Window},
    {"a watcher without a host", {false, true, true, false, R::Accepted, false, false}, C::Waiting},
    {"a watcher without a host, grace over", {false, true, true, false, R::Accepted, false, true}, C::Window},
    {"a watcher without a host, beside an XEmbed tray", {false, true, true, false, R::Accepted, true, false}, C::XEmbed},
    {"a host, but the item is not on the bus", {false, false, true, true, R::NotSent, false, true}, C::Window},
    {"an XEmbed tray alone", {false, true, false, false, R::NotSent, true, false}, C::XEmbed},
    {"no host at all", {false, true, false, false, R::NotSent, false, false}, C::Waiting},
    {"no host at all, grace over", {false, true, false, false, R::NotSent, false, true}, C::Window},
    {"an accepted registration with a watcher that has gone", {false, true, false, true, R::Accepted, false, false}, C::Waiting},
    {"the bus lost under a shown item", {true, true, true, true, R::Accepted, false, false}, C::Window},
    {"the bus lost beside an XEmbed tray", {true, true, true, true, R::Accepted, true, false}, C::XEmbed},
    {"no bus from the start", {false, false, false, false, R::NotSent, false, false}, C::Waiting},
};

// EXPECT_EQ rather than ASSERT_EQ, so one wrong row does not hide the rows after it; every
// mismatch is reported with its desktop text.
TEST(TrayChoice, EachDesktopGetsTheWayThatShowsTheItemThere) {
  for (const Row& row : kRows) EXPECT_EQ(chooseTray(row.seen), row.expected) << row.desktop;
}

}  // namespace
}  // namespace lumivane::qt::testing
