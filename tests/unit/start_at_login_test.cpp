// "Start at Login": the check mark follows the autostart entry on disk, whoever made it;
// choosing the item writes or removes the entry, and says what failed and where when it
// cannot; and --no-browser starts as always but leaves every page to the user.
#include <fstream>

#include "menubar/autostart_entry.h"
#include "scenario.h"
#include "supervision/startup_wait.h"

namespace lumivane::scenario {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The menu title both finds the item for chooseMenuItem and keys checkedState, so every test in
// this file reads and drives the item through it.
constexpr const char* kItem = "Start at Login";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Missing parent folders are made first, so a case can put an entry under an autostart folder that
// does not exist yet. Given a folder's own path, as AFileInPlaceOfTheFolder does, it writes a
// plain file where that folder should be.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class StartAtLogin : public Scenario {
 protected:
  // The entry lives at a fixed file name inside the fake's autostart folder; its parent is the
  // folder that the leftover, permission and alert checks name.
  fs::path entry() { return fake.files().autostart() / "io.lumivane.Launcher.desktop"; }
  // The whole Exec line a written entry must hold: this program's own path from the fake, then
  // --no-browser, so a start at login opens no page.
  std::string ownExec() { return "Exec=" + fake.executable().string() + " --no-browser"; }

  // Chooses the item and runs what it sets off; the state reads as a platform would read it
  // after the choice.
  std::optional<bool> choose() {
    // EXPECT rather than ASSERT, so a missing item still yields a state. runUntilIdle lets the
    // queued write or removal, and any alert, finish before the state is read.
    EXPECT_TRUE(fake.chooseMenuItem(kItem));
    fake.runUntilIdle();
    return fake.checkedState(kItem);
  }
};

TEST_F(StartAtLogin, SitsBetweenTheCreditsAndTheSeparatorBeforeQuit) {
  launchApp();
  const std::vector<MenuItem>& entries = fake.statusItems()[0]->menu->itemArray();
  // The index checks below (4 to 7) rely on exactly eight entries.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[4].title, "Licences & Credits");
  EXPECT_EQ(entries[5].title, kItem);
  EXPECT_EQ(entries[5].keyEquivalent, "");
  // The item has an access key but no key equivalent.
  EXPECT_EQ(entries[5].accessKey, 's');
  EXPECT_TRUE(entries[5].enabled());
  EXPECT_TRUE(entries[6].separator);
  EXPECT_EQ(entries[7].title, "Quit Lumivane");
  // It is the one checkable item.
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].checkable(), i == 5) << i;
}

// What stands at the entry's path, the check mark it shows, and what a choice leaves there.
struct EntryStateCase {
  const char* name;
  // Builds what stands at the entry path before launch. The second argument is a scratch folder
  // outside autostart, used for link targets so they never count as leftovers.
  std::function<void(const fs::path& entry, const fs::path& scratch)> make;
  // The check mark expected right after launch, before any choice.
  bool checked;
  // After one choice: the entry is ours (written), or gone, or unchanged with an alert.
  enum class After { Written, Removed, Refused } after;
  const char* failedAt;  // for Refused: "entry" or "folder"
  // The system error text the alert must end with, after the failing path and ": ".
  const char* reason;
};

// Failures name the case, not its fields; the std::function member has nothing useful to print.
void PrintTo(const EntryStateCase& c, std::ostream* os) { *os << c.name; }

class EntryState : public StartAtLogin, public ::testing::WithParamInterface<EntryStateCase> {};

TEST_P(EntryState, ShowsTheTruthAndAChoiceTurnsItOver) {
  const EntryStateCase& c = GetParam();
  // Scratch lies apart from the autostart folder, so the leftover check at the end sees only what
  // the launcher put there.
  const fs::path scratch = fake.temporaryDirectory() / "scratch";
  fs::create_directories(scratch);
  // The disk is set up before launchApp, so the first check mark reflects what the launcher finds
  // on start.
  c.make(entry(), scratch);
  launchApp();

  EXPECT_EQ(fake.checkedState(kItem), c.checked);
  // The state is optional: comparing it with true or false also fails when the item reports no
  // state at all.
  const std::optional<bool> after = choose();

  switch (c.after) {
    case EntryStateCase::After::Written:
      EXPECT_EQ(after, true);
      // The newlines on both sides make the Exec line a whole line of its own, not part of a
      // longer one.
      EXPECT_THAT(readText(entry()), ::testing::HasSubstr("\n" + ownExec() + "\n"));
      EXPECT_THAT(fake.alerts(), IsEmpty());
      break;
    case EntryStateCase::After::Removed:
      EXPECT_EQ(after, false);
      // symlink_status, not exists on the path: a dangling link makes plain exists false even
      // while the link remains, so this proves the link itself is gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
      EXPECT_THAT(fake.alerts(), IsEmpty());
      break;
    case EntryStateCase::After::Refused: {
      // A refused choice leaves the mark where it started, since nothing changed on disk.
      EXPECT_EQ(after, c.checked);
      ASSERT_EQ(fake.alerts().size(), 1u);
      // failedAt picks the path the alert must name. For AFileInPlaceOfTheFolder that is the
      // autostart folder, giving "…/autostart: Not a directory". For ADirectoryInItsPlace it is
      // the entry path with "Is a directory".
      const fs::path where = std::string(c.failedAt) == "entry" ? entry() : entry().parent_path();
      EXPECT_EQ(fake.alerts()[0].alert.messageText,
                c.checked ? "Lumivane couldn't turn off Start at Login" : "Lumivane couldn't turn on Start at Login");
      EXPECT_EQ(fake.alerts()[0].alert.informativeText,
                std::string(c.checked ? "The autostart entry could not be removed.\n"
                                      : "The autostart entry could not be written.\n") +
                    where.string() + ": " + c.reason);
      EXPECT_TRUE(fake.alerts()[0].activatedJustBefore);
      break;
    }
  }
  // Nothing but the entry itself is left in the folder: no temporary file.
  if (fs::is_directory(entry().parent_path())) {
    // This runs only when the folder is a directory, which skips the file-in-place case. In
    // ADirectoryInItsPlace the one name listed is the directory standing at the entry path, which
    // passes.
    for (const auto& file : fs::directory_iterator(entry().parent_path())) {
      EXPECT_EQ(file.path().filename(), "io.lumivane.Launcher.desktop");
    }
  }
  // A link's target is never touched.
  if (fs::exists(scratch / "target.desktop")) {
    // The target keeps its one line: removal unlinks the link and neither deletes nor rewrites
    // through it.
    EXPECT_EQ(readText(scratch / "target.desktop"), "[Desktop Entry]\n");
  }
}

using After = EntryStateCase::After;

// Eight cases. Only an entry path that does not exist as a file, or is a directory, reads
// unchecked. Any link, dangling or not, reads checked and is removed. Turning on must also create
// a missing autostart folder.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryState,
    ::testing::Values(
        EntryStateCase{"NoAutostartFolder", [](const fs::path&, const fs::path&) {}, false, After::Written, "", ""},
        EntryStateCase{"EmptyAutostartFolder",
                       [](const fs::path& e, const fs::path&) { fs::create_directories(e.parent_path()); }, false,
                       After::Written, "", ""},
        EntryStateCase{"OurEntry",
                       [](const fs::path& e, const fs::path&) {
                         // An entry pointing at another install's path still counts as ours and is
                         // removed.
                         writeText(e, "[Desktop Entry]\nExec=/somewhere/lumivane --no-browser\n");
                       },
                       true, After::Removed, "", ""},
        EntryStateCase{"AnEntryMadeByHand",
                       [](const fs::path& e, const fs::path&) {
                         // A hand-made entry with a bare Exec line reads checked too: the mark
                         // follows the file, whoever made it.
                         writeText(e, "[Desktop Entry]\nType=Application\nName=Mine\nExec=lumivane\n");
                       },
                       true, After::Removed, "", ""},
        EntryStateCase{"ALinkToAnEntry",
                       [](const fs::path& e, const fs::path& scratch) {
                         writeText(scratch / "target.desktop", "[Desktop Entry]\n");
                         fs::create_directories(e.parent_path());
                         // The entry is a link to a real file in scratch; its target is checked
                         // untouched afterwards.
                         fs::create_symlink(scratch / "target.desktop", e);
                       },
                       true, After::Removed, "", ""},
        EntryStateCase{"ADanglingLink",
                       [](const fs::path& e, const fs::path& scratch) {
                         fs::create_directories(e.parent_path());
                         // The link's target is never created, so only the link stands there.
                         fs::create_symlink(scratch / "nowhere.desktop", e);
                       },
                       true, After::Removed, "", ""},
        EntryStateCase{"ADirectoryInItsPlace",
                       [](const fs::path& e, const fs::path&) { fs::create_directories(e); }, false,
                       After::Refused, "entry", "Is a directory"},
        EntryStateCase{"AFileInPlaceOfTheFolder",
                       [](const fs::path& e, const fs::path&) { writeText(e.parent_path(), "not a folder\n"); },
                       false, After::Refused, "folder", "Not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// No choice or runUntilIdle falls between each disk change and the query. The state must therefore
// come from the disk at the moment it is asked for, not from launch or from the last choice.
TEST_F(StartAtLogin, TheCheckMarkFollowsChangesMadeOutsideTheMenu) {
  launchApp();
  EXPECT_EQ(fake.checkedState(kItem), false);
  // Even a minimal entry, with an Exec that is not this program, turns the mark on.
  writeText(entry(), "[Desktop Entry]\nExec=x\n");
  EXPECT_EQ(fake.checkedState(kItem), true);
  fs::remove(entry());
  EXPECT_EQ(fake.checkedState(kItem), false);
}

TEST_F(StartAtLogin, OnAndOffAgainLeavesNothingBehind) {
  launchApp();
  EXPECT_EQ(choose(), true);
  EXPECT_EQ(choose(), false);
  EXPECT_EQ(choose(), true);
  EXPECT_EQ(choose(), false);
  // Four choices leave exactly four recorded changes, alternating "replace" and "remove" on the
  // entry path, with no step touching any other path.
  EXPECT_THAT(fake.files().changes(),
              ElementsAre("replace " + entry().string(), "remove " + entry().string(), "replace " + entry().string(),
                          "remove " + entry().string()));
  // The folder made on the first turn-on stays, but it ends empty.
  EXPECT_TRUE(fs::is_empty(entry().parent_path()));
  EXPECT_THAT(fake.alerts(), IsEmpty());
  // Neither turning on nor turning off opens a page.
  EXPECT_THAT(fake.openedURLs(), IsEmpty());
}

TEST_F(StartAtLogin, TheWrittenEntryIsReadableByAllAndWritableByTheUserAlone) {
  launchApp();
  ASSERT_EQ(choose(), true);
  // 0644 means read for everyone and write for the owner only.
  EXPECT_EQ(fs::status(entry()).permissions(), fs::perms(0644));
  // A folder it had to make is the user's alone.
  EXPECT_EQ(fs::status(entry().parent_path()).permissions(), fs::perms(0700));
}

// Which entry the written one copies: the installed one beside this Lumivane's resources, where
// a local applications folder holds it; an entry of its own otherwise.
struct InstalledCase {
  const char* name;
  bool besideResources;   // the entry lies in share/applications beside share/lumivane
  bool folderIsSearched;  // that folder is among the local applications folders
  // Whether the written entry carries the installed entry's other lines, tested through its
  // Comment line.
  bool copied;
};

void PrintTo(const InstalledCase& c, std::ostream* os) { *os << c.name; }

class InstalledEntry : public StartAtLogin, public ::testing::WithParamInterface<InstalledCase> {};

TEST_P(InstalledEntry, IsCopiedOnlyWhenItIsThisLumivanesOwn) {
  const InstalledCase& c = GetParam();
  // The bundle's share/applications sits beside bundle/share/lumivane, the resources folder the
  // status icon test also uses.
  const fs::path bundleApplications = fake.temporaryDirectory() / "bundle/share/applications";
  const fs::path elsewhere = fake.temporaryDirectory() / "usr/share/applications";
  const fs::path folder = c.besideResources ? bundleApplications : elsewhere;
  writeText(folder / "io.lumivane.Launcher.desktop",
            "[Desktop Entry]\nType=Application\nName=Lumivane\nComment=Installed\nExec=lumivane\n");
  // The first listed folder is spelled "usr/share/applications/../applications/", which resolves
  // to elsewhere. In InAFolderTheDesktopDoesNotRead the list is empty.
  fake.files().setLocalApplicationFolders(
      c.folderIsSearched ? std::vector<fs::path>{elsewhere.string() + "/../applications/", folder}
                         : std::vector<fs::path>{});
  launchApp();
  ASSERT_EQ(choose(), true);

  const std::string written = readText(entry());
  EXPECT_EQ(written.find("Comment=Installed") != std::string::npos, c.copied) << written;
  EXPECT_THAT(written, ::testing::HasSubstr("\n" + ownExec() + "\n"));
  // The installed Exec line must be replaced by the launcher's own line, not kept beside it.
  EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr("Exec=lumivane\n")));
}

// Copying needs both conditions: beside the resources, and in a searched folder. Each case that
// drops one gets a fresh entry.
INSTANTIATE_TEST_SUITE_P(Installs, InstalledEntry,
                         ::testing::Values(InstalledCase{"BesideTheResources", true, true, true},
                                           InstalledCase{"InAnotherInstallation", false, true, false},
                                           InstalledCase{"InAFolderTheDesktopDoesNotRead", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each case builds its own FakePlatform and Launcher instead of the fixture's, because
// refuseChanges and the executable must be set before launch.
TEST_F(StartAtLogin, AFailureChangesNothingAndTheCheckMarkStays) {
  const struct {
    const char* name;
    bool entryThere;
    FileError error;  // what every change to the files fails with
    const char* executable;  // what the platform gives as this program's path; null: the usual
    const char* message;
    const char* informative;
  } cases[] = {
      {"read-only folder, on", false, {"/home/u/.config/autostart", "Read-only file system"}, nullptr,
       "Lumivane couldn't turn on Start at Login",
       "The autostart entry could not be written.\n/home/u/.config/autostart: Read-only file system"},
      {"full disk, on", false, {"/home/u/.config/autostart/io.lumivane.Launcher.desktop", "No space left on device"},
       nullptr, "Lumivane couldn't turn on Start at Login",
       "The autostart entry could not be written.\n/home/u/.config/autostart/io.lumivane.Launcher.desktop: No space "
       "left on device"},
      {"read-only folder, off", true, {"/home/u/.config/autostart/io.lumivane.Launcher.desktop", "Permission denied"},
       nullptr, "Lumivane couldn't turn off Start at Login",
       "The autostart entry could not be removed.\n/home/u/.config/autostart/io.lumivane.Launcher.desktop: "
       "Permission denied"},
      {"own path unknown, on", false, {}, "", "Lumivane couldn't turn on Start at Login",
       "The autostart entry could not be written.\nthe path of Lumivane's own program is not known"},
      {"own path relative, on", false, {}, "bin/lumivane", "Lumivane couldn't turn on Start at Login",
       "The autostart entry could not be written.\nthe path of Lumivane's own program is not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    auto subject = std::make_shared<Launcher>(platform);
    // subject is declared after platform, so at the end of each pass it is destroyed first, while
    // the platform holding its pointer is still alive.
    platform.setDelegate(subject.get());
    const fs::path path = platform.files().autostart() / "io.lumivane.Launcher.desktop";
    if (c.entryThere) writeText(path, "[Desktop Entry]\nExec=mine\n");
    // An empty reason means "no refusal", which the last two cases rely on.
    if (!c.error.reason.empty()) platform.files().refuseChanges = c.error;
    if (c.executable) platform.setExecutable(c.executable);
    platform.launch();
    platform.runUntilIdle();
    ASSERT_TRUE(platform.chooseMenuItem(kItem));
    platform.runUntilIdle();

    ASSERT_EQ(platform.alerts().size(), 1u);
    EXPECT_EQ(platform.alerts()[0].alert.messageText, c.message);
    EXPECT_EQ(platform.alerts()[0].alert.informativeText, c.informative);
    EXPECT_THAT(platform.alerts()[0].alert.buttons, IsEmpty());
    // A failure leaves both the mark and the presence of the entry as they were before the choice.
    EXPECT_EQ(platform.checkedState(kItem), c.entryThere);
    EXPECT_EQ(fs::exists(path), c.entryThere);
    EXPECT_THAT(platform.openedURLs(), IsEmpty());
    EXPECT_THAT(platform.violations(), IsEmpty());
  }
}

// --- Started with --no-browser --------------------------------------------------------------

class NoBrowser : public Scenario {
 protected:
  NoBrowser() {
    // The fixture's launcher is replaced by one made with noBrowser set, and the fake's delegate
    // is repointed, before any test calls launchApp.
    launcher = std::make_shared<Launcher>(fake, /*noBrowser=*/true);
    fake.setDelegate(launcher.get());
  }
};

TEST_F(NoBrowser, StartsTheServerOpensNothingThenOpensWhatTheUserAsksFor) {
  fake.setHttpScript(answersFrom(5s, 200));
  launchApp();
  fake.advanceBy(10s);
  ASSERT_EQ(fake.launches().size(), 1u);
  // At least three probes show the startup wait ran until the server answered at 5 s, yet the
  // ready answer opened no page.
  EXPECT_GE(fake.requests().size(), 3u);
  EXPECT_THAT(openedURLs(), IsEmpty());

  ASSERT_TRUE(fake.chooseMenuItem("Open Lumivane"));
  fake.runUntilIdle();
  fake.reopen();  // a second launch
  fake.runUntilIdle();
  ASSERT_TRUE(fake.chooseMenuItem("Connect Quest\u2026"));
  fake.runUntilIdle();
  // One page for each request: the Open item, the second launch, and Connect with its pairing
  // query.
  EXPECT_THAT(openedURLs(), ElementsAre(kMainPage, kMainPage, "http://localhost:8000/?pair=1"));
  EXPECT_THAT(fake.alerts(), IsEmpty());
}

TEST_F(NoBrowser, ReusesARunningServerWithoutOpeningItsPage) {
  // A server that already answers means no child is launched; it is reused silently until a reopen
  // asks for its page.
  fake.setHttpScript(always(FakeHttpAnswer::withStatus(200)));
  launchApp();
  fake.advanceBy(5s);
  EXPECT_THAT(fake.launches(), IsEmpty());
  EXPECT_THAT(openedURLs(), IsEmpty());
  fake.reopen();
  fake.runUntilIdle();
  EXPECT_THAT(openedURLs(), ElementsAre(kMainPage));
}

TEST_F(NoBrowser, StillShowsTheSlowStartAlert) {
  fake.setHttpScript(always(FakeHttpAnswer::refused()));
  launchApp();
  // Three seconds past the deadline leaves room for the slow-start alert to appear.
  fake.advanceBy(kStartupDeadline + 3s);
  EXPECT_THAT(alertMessages(), ElementsAre(kSlowStart));
  EXPECT_THAT(openedURLs(), IsEmpty());
}

// Start Again asks for the server, not for its page: the page stays the user's to open.
TEST_F(NoBrowser, StillShowsTheUnexpectedStopAndStartsAgainWithoutAPage) {
  fake.addChild(exitsAfter(10s, 1));
  fake.addAlertReply(AlertReply{kAlertFirstButtonReturn});  // Start Again
  fake.setHttpScript(answersFrom(15s, 200));
  launchApp();
  fake.advanceBy(30s);
  EXPECT_THAT(alertMessages(), ElementsAre(kStopped));
  // Start Again launched a second child after the first exited at 10 s with status 1. The server
  // answers from 15 s, yet still no page opens.
  EXPECT_EQ(fake.launches().size(), 2u);
  EXPECT_THAT(openedURLs(), IsEmpty());
}

}  // namespace
}  // namespace lumivane::scenario
