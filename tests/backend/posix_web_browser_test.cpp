// Which browser gets a web address and where a sign-in link's page goes, by table: the
// commands of $BROWSER, how a desktop entry's browser runs, the choice among $BROWSER, the
// http handler and the opener, and then, on desktop entries as snapd and Flatpak write them and
// a runtime directory in a temporary directory, where the page lands or why it cannot.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/browser_choice.h"
#include "platform/posix/redirect_page.h"
#include "platform/posix/web_browser.h"
#include "support/temporary_directory.h"

namespace lumivane::posix::testing {
namespace {

namespace fs = std::filesystem;
using tests::TemporaryDirectory;

// --- $BROWSER and confinement -----------------------------------------------------------------

struct CommandsCase {
  // One row of $BROWSER cases: `browser` is the variable's value and `commands` the argument
  // vectors browserCommands must return, in the order they are to be tried.
  const char* name;
  const char* browser;
  std::vector<std::vector<std::string>> commands;
};

// Shows a failing parameter by its row name in gtest's messages.
void PrintTo(const CommandsCase& c, std::ostream* os) { *os << c.name; }

class BrowserCommands : public ::testing::TestWithParam<CommandsCase> {};

TEST_P(BrowserCommands, SplitsTheListAndPlacesTheUrl) {
  // Each colon-separated entry is split at blanks; the URL replaces every %s, even inside a word,
  // or is appended as the last word when the entry has none, so "lynx -dump %s -nolist" gives
  // lynx, -dump, the URL, -nolist.
  EXPECT_EQ(browserCommands(GetParam().browser, "file:///p.html"), GetParam().commands);
}

// In SeveralInOrder the first entry, w3m, has no %s and gets the URL appended, while the second
// has it put in place; empty or blank entries are dropped, and an empty value gives no command at
// all.
INSTANTIATE_TEST_SUITE_P(
    Values, BrowserCommands,
    ::testing::Values(
        CommandsCase{"OneProgram", "firefox", {{"firefox", "file:///p.html"}}},
        CommandsCase{"WithArguments", "chromium --incognito", {{"chromium", "--incognito", "file:///p.html"}}},
        CommandsCase{"Placeholder", "lynx -dump %s -nolist",
                     {{"lynx", "-dump", "file:///p.html", "-nolist"}}},
        CommandsCase{"PlaceholderInAWord", "open --url=%s", {{"open", "--url=file:///p.html"}}},
        CommandsCase{"SeveralInOrder", "w3m:/usr/bin/links %s",
                     {{"w3m", "file:///p.html"}, {"/usr/bin/links", "file:///p.html"}}},
        CommandsCase{"EmptyEntriesAndBlanks", ": \t:firefox  :", {{"firefox", "file:///p.html"}}},
        CommandsCase{"Nothing", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// `kind` is what confinement must report for `entry`: nullopt for a plain browser, otherwise
// "snap" or "Flatpak".
struct ConfinementCase {
  const char* name;
  // The rows fill BrowserEntry as id, path of the entry file and its Exec line, then optionally a
  // flag and a name: the flag alone makes FlatpakKey a Flatpak, the name alone makes SnapKey a
  // snap.
  BrowserEntry entry;
  std::optional<std::string> kind;
};

void PrintTo(const ConfinementCase& c, std::ostream* os) { *os << c.name; }

class Confinement : public ::testing::TestWithParam<ConfinementCase> {};

// The rows show four ways to tell: the directory the entry lies in, the command it runs
// (/snap/bin, snap run, flatpak run), an id beginning "snap.", and the two trailing values; an env
// prefix before a plain program, as in UserEntry, stays plain.
TEST_P(Confinement, IsToldFromTheEntry) { EXPECT_EQ(confinement(GetParam().entry), GetParam().kind); }

INSTANTIATE_TEST_SUITE_P(
    Entries, Confinement,
    ::testing::Values(
        ConfinementCase{"Debian",
                        {"chromium.desktop", "/usr/share/applications/chromium.desktop", "/usr/bin/chromium %U"},
                        std::nullopt},
        ConfinementCase{"UserEntry",
                        {"browser.desktop", "/home/a/.local/share/applications/browser.desktop",
                         "env MOZ_X=1 /opt/browser/run %u"},
                        std::nullopt},
        ConfinementCase{"SnapExports",
                        {"firefox_firefox.desktop", "/var/lib/snapd/desktop/applications/firefox_firefox.desktop",
                         "firefox %u"},
                        "snap"},
        ConfinementCase{"SnapCommand",
                        {"firefox.desktop", "/usr/share/applications/firefox.desktop",
                         "env BAMF_DESKTOP_FILE_HINT=/x.desktop /snap/bin/firefox %u"},
                        "snap"},
        ConfinementCase{"SnapRun", {"web.desktop", "", "/usr/bin/snap run web %u"}, "snap"},
        ConfinementCase{"SnapKey", {"web.desktop", "", "web %u", false, "web"}, "snap"},
        ConfinementCase{"SnapId", {"snap.web.desktop", "", "web %u"}, "snap"},
        ConfinementCase{"FlatpakSystemExports",
                        {"org.mozilla.firefox.desktop",
                         "/var/lib/flatpak/exports/share/applications/org.mozilla.firefox.desktop", "firefox %u"},
                        "Flatpak"},
        ConfinementCase{"FlatpakUserExports",
                        {"org.b.Browser.desktop",
                         "/home/a/.local/share/flatpak/exports/share/applications/org.b.Browser.desktop", "b %u"},
                        "Flatpak"},
        ConfinementCase{"FlatpakCommand",
                        {"org.b.Browser.desktop", "/usr/share/applications/org.b.Browser.desktop",
                         "/usr/bin/flatpak run --branch=stable org.b.Browser @@u %u @@"},
                        "Flatpak"},
        ConfinementCase{"FlatpakKey", {"org.b.Browser.desktop", "", "b %u", true}, "Flatpak"}),
    [](const auto& info) { return std::string(info.param.name); });

// The words of a command are judged, not its text: a home path containing "snapshots" stays plain,
// while a /snap/bin program or `flatpak run` marks confinement.
TEST(CommandConfinement, TellsASnapOrFlatpakCommandFromAPlainOne) {
  EXPECT_EQ(commandConfinement({"/snap/bin/firefox", "u"}), "snap");
  EXPECT_EQ(commandConfinement({"flatpak", "run", "org.b.Browser", "u"}), "Flatpak");
  EXPECT_EQ(commandConfinement({"/usr/bin/chromium", "u"}), std::nullopt);
  EXPECT_EQ(commandConfinement({"/home/a/snapshots/browser", "u"}), std::nullopt);
}

// --- Desktop entries, as Debian, snapd and Flatpak write them (the keys that matter) ---------

const BrowserEntry kDebianChromium{"chromium.desktop", "/usr/share/applications/chromium.desktop",
                                   "/usr/bin/chromium %U"};
// The snap name comes as the entry's own value "firefox", so placing a page need not read it from
// the command.
const BrowserEntry kSnapFirefox{
    "firefox_firefox.desktop", "/var/lib/snapd/desktop/applications/firefox_firefox.desktop",
    "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/firefox_firefox.desktop "
    "/snap/bin/firefox %u",
    false, "firefox"};
// Without that value, the name can only come from the /snap/bin/chromium word behind the env
// prefix.
const BrowserEntry kSnapChromiumWithoutKey{
    "chromium_chromium.desktop", "/var/lib/snapd/desktop/applications/chromium_chromium.desktop",
    "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/chromium_chromium.desktop "
    "/snap/bin/chromium %U"};
// Its path marks it as a snap, yet neither a name value nor a /snap/bin command tells which snap,
// so no page directory can be chosen for it.
const BrowserEntry kSnapNameUnknown{"browser_browser.desktop",
                                    "/var/lib/snapd/desktop/applications/browser_browser.desktop",
                                    "browser %u"};
// A Flatpak whose command asks for --file-forwarding and puts %u between @@u and @@, the form
// forwardsFilesThroughFlatpak accepts.
const BrowserEntry kFlatpakFirefox{
    "org.mozilla.firefox.desktop",
    "/var/lib/flatpak/exports/share/applications/org.mozilla.firefox.desktop",
    "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=firefox --file-forwarding "
    "org.mozilla.firefox @@u %u @@",
    true};
// The same kind of command without --file-forwarding and without @@u markers, so it is given no
// files.
const BrowserEntry kFlatpakWithoutForwarding{
    "org.b.Browser.desktop", "/var/lib/flatpak/exports/share/applications/org.b.Browser.desktop",
    "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=browser org.b.Browser %u", true};

// --- Entry command lines ---------------------------------------------------------------------

TEST(EntryCommand, UnquotesTheExecLineAndPutsTheUrlForItsFieldCode) {
  const std::string url = "file:///run/user/1000/lumivane/0a.html";
  // Each Exec line maps to the argument vector entryCommand must build, or to nullopt for a line
  // it must refuse.
  const std::pair<std::string, std::optional<std::vector<std::string>>> cases[] = {
      {"/usr/bin/chromium %U", std::vector<std::string>{"/usr/bin/chromium", url}},
      {kFlatpakFirefox.commandLine,
       std::vector<std::string>{"/usr/bin/flatpak", "run", "--branch=stable", "--arch=x86_64",
                                "--command=firefox", "--file-forwarding", "org.mozilla.firefox", "@@u",
                                url, "@@"}},
      {"\"/opt/My Browser/run\"  --new-window\t%u",
       std::vector<std::string>{"/opt/My Browser/run", "--new-window", url}},
      {R"(browser "--title=a \"b\" \$c \\ \x" %u)",
       std::vector<std::string>{"browser", R"(--title=a "b" $c \ \x)", url}},
      {"browser \"\" %u", std::vector<std::string>{"browser", "", url}},
      {"browser %i %c %k %u", std::vector<std::string>{"browser", url}},
      {"browser --url=%u 100%%", std::vector<std::string>{"browser", "--url=" + url, "100%"}},
      {"browser %f", std::nullopt},
      {"browser %F", std::nullopt},
      {"browser %z", std::nullopt},
      {"browser %", std::nullopt},
      {"browser \"unclosed %u", std::nullopt},
      {"", std::nullopt},
      {" \t", std::nullopt},
  };
  // The rows show the rules: %u and %U become the one URL, even inside a word; %i, %c and %k
  // vanish; %% becomes %; an empty quoted word stays as an empty argument; inside double quotes a
  // backslash escapes a quote, $ or backslash and stays before any other character; %f, %F,
  // unknown codes, a lone %, an unclosed quote and a line with no words give nullopt.
  for (const auto& [line, command] : cases) EXPECT_EQ(entryCommand(line, url), command) << line;
}

TEST(EntryCommand, TellsAFlatpakThatForwardsFilesFromOneThatDoesNot) {
  // Forwarding is told only when `flatpak run`, --file-forwarding and a closed @@u ... @@ around
  // the URL code all appear; an env prefix in front does not matter.
  const std::pair<std::string, bool> cases[] = {
      {kFlatpakFirefox.commandLine, true},
      {"/usr/bin/flatpak run --branch=stable --command=/app/bin/chromium --file-forwarding "
       "org.chromium.Chromium @@u %U @@",
       true},
      {"env A=1 flatpak run --file-forwarding org.b.Browser @@u %u @@", true},
      {kFlatpakWithoutForwarding.commandLine, false},
      {"flatpak run org.b.Browser @@u %u @@", false},              // no forwarding asked for
      {"flatpak run --file-forwarding org.b.Browser @@ %f @@", false},  // paths, not URLs
      {"flatpak run --file-forwarding org.b.Browser @@u %u", false},    // never closed
      {"flatpak --file-forwarding org.b.Browser @@u %u @@", false},     // not `run`
      {"/usr/bin/browser --file-forwarding @@u %u @@", false},
  };
  for (const auto& [line, forwards] : cases) EXPECT_EQ(forwardsFilesThroughFlatpak(line), forwards) << line;
}

// --- Snap names ------------------------------------------------------------------------------

TEST(SnapName, OnlyLowerCaseNamesWithAnOptionalInstanceKeyPass) {
  // Accepted: lower-case letters, digits and single inner hyphens, with at least one letter and
  // two or more characters, optionally followed by "_" and an instance key of lower-case letters
  // and digits, as in "x2_k9".
  for (const char* name : {"firefox", "chromium", "0ad", "snap-store", "firefox_beta", "a1", "x2_k9"}) {
    EXPECT_TRUE(isSnapName(name)) << name;
  }
  // Rejected, among others: a single letter, digits only, capitals, hyphens at an edge or doubled,
  // an empty, capitalised or eleven-character instance key, dots, slashes and an over-long name.
  for (const char* name : {"", "a", "123", "Firefox", "-web", "web-", "we--b", "firefox_", "firefox_Beta",
                           "firefox_12345678901", "fire.fox", "..", "a/b", "snap.firefox",
                           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    EXPECT_FALSE(isSnapName(name)) << name;
  }
}

TEST(SnapName, IsReadFromTheCommandThatRunsTheSnap) {
  // The rows show where the name is read: after env and its assignments, from /snap/bin/<name>,
  // from the first non-option word after `snap run`, or from /snap/<name>/...; a suffix after "."
  // is dropped, so "chromium.chromedriver" gives chromium, and a word that is no snap name gives
  // nullopt.
  const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
      {{"/snap/bin/firefox", "%u"}, "firefox"},
      {{"env", "BAMF_DESKTOP_FILE_HINT=/x.desktop", "/snap/bin/chromium.chromedriver"}, "chromium"},
      {{"/snap/bin/firefox_beta", "u"}, "firefox_beta"},
      {{"/usr/bin/snap", "run", "firefox", "u"}, "firefox"},
      {{"snap", "run", "--experimental-gdbserver", "web.app"}, "web"},
      {{"/snap/firefox/current/usr/lib/firefox/firefox"}, "firefox"},
      {{"snap", "install", "firefox"}, std::nullopt},
      {{"/snap/bin/../../../etc/x"}, std::nullopt},
      {{"/snap/bin/Firefox"}, std::nullopt},
      {{"/snap/bin/"}, std::nullopt},
      {{"/usr/bin/firefox", "u"}, std::nullopt},
      {{"env", "A=1"}, std::nullopt},
  };
  for (const auto& [words, name] : cases) EXPECT_EQ(snapNameOfCommand(words), name) << words.front();
}

// --- The choice ------------------------------------------------------------------------------

struct ChoiceCase {
  const char* name;
  std::string browserVariable;
  std::optional<BrowserEntry> handler;  // the default http handler; none: there is none
  // Whether the front end has an opener to fall back on when neither $BROWSER nor a handler gives
  // a browser.
  bool hasOpener;
  Opening what;
  BrowserChoice expected;  // its whyNoPage: a part of the reason, or empty for none
  // Whether the http-handler lookup must have run; a $BROWSER that names a command must keep it
  // from running at all.
  bool handlerAsked;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChooseBrowser : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseBrowser, PicksOneBrowserForPagesAndSignInLinksAndWhereTheLinksPageGoes) {
  const ChoiceCase& c = GetParam();
  bool asked = false;
  // The lookup is a callback so the test can record whether chooseBrowser asked for it; with no
  // handler it returns the reason "the lookup failed", which the link cases expect to find in
  // whyNoPage.
  const BrowserChoice choice = chooseBrowser(
      c.browserVariable,
      [&] {
        asked = true;
        return HttpHandlerEntry{c.handler, c.handler ? "" : "the lookup failed"};
      },
      c.hasOpener, c.what);
  EXPECT_EQ(choice.source, c.expected.source);
  EXPECT_EQ(choice.page, c.expected.page);
  EXPECT_EQ(choice.snapName, c.expected.snapName);
  EXPECT_EQ(choice.pageThroughEntryCommand, c.expected.pageThroughEntryCommand);
  // An empty expected reason demands an empty whyNoPage; any other is only a part that must appear
  // in it, so the wording around it may change.
  if (c.expected.whyNoPage.empty()) {
    EXPECT_EQ(choice.whyNoPage, "");
  } else {
    EXPECT_NE(choice.whyNoPage.find(c.expected.whyNoPage), std::string::npos) << choice.whyNoPage;
  }
  EXPECT_EQ(asked, c.handlerAsked);
}

using S = BrowserSource;
using P = PagePlace;
// Short names keep each row of the table on as few lines as possible.
constexpr Opening kPage = Opening::Page;
constexpr Opening kLink = Opening::SignInLink;

// Expected choices list source, page place, snap name, whether the page goes through the entry's
// command, and the reason, in that order; a Page opening names only the source, since only a
// sign-in link needs a page and a place for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseBrowser,
    ::testing::Values(
        // $BROWSER comes first, for pages and links alike; the handler is not even looked for.
        ChoiceCase{"VariablePage", "w3m:/usr/bin/chromium", kDebianChromium, true, kPage, {S::Variable}, false},
        ChoiceCase{"VariableLink", "w3m:/usr/bin/chromium", kDebianChromium, true, kLink,
                   {S::Variable, P::RuntimeDirectory}, false},
        ChoiceCase{"VariableSnapLink", "/snap/bin/firefox %s", std::nullopt, false, kLink,
                   {S::Variable, P::SnapDirectory, "firefox"}, false},
        ChoiceCase{"VariableSnapPage", "/snap/bin/firefox %s", std::nullopt, false, kPage, {S::Variable}, false},
        ChoiceCase{"VariableFlatpakLink", "flatpak run org.b.Browser", std::nullopt, true, kLink,
                   {S::Variable, P::None, "", false, "(flatpak) is a Flatpak"}, false},
        ChoiceCase{"VariableSnapWithoutName", "snap run", std::nullopt, true, kLink,
                   {S::Variable, P::None, "", false, "snap whose name is not known"}, false},
        ChoiceCase{"VariableOfASnapAndAPlainBrowser", "/snap/bin/firefox:w3m", std::nullopt, true, kLink,
                   {S::Variable, P::None, "", false, "cannot all read one page directory"}, false},
        ChoiceCase{"VariableOfTwoPlainBrowsers", "w3m:lynx", std::nullopt, true, kLink,
                   {S::Variable, P::RuntimeDirectory}, false},
        // A value that names no command counts as unset.
        ChoiceCase{"BlankVariable", " : ", kDebianChromium, true, kPage, {S::HttpHandler}, true},
        // Then the desktop's http handler, for pages and links alike.
        ChoiceCase{"HandlerPage", "", kDebianChromium, true, kPage, {S::HttpHandler}, true},
        ChoiceCase{"HandlerLink", "", kDebianChromium, true, kLink, {S::HttpHandler, P::RuntimeDirectory}, true},
        ChoiceCase{"SnapHandlerPage", "", kSnapFirefox, true, kPage, {S::HttpHandler}, true},
        ChoiceCase{"SnapHandlerLink", "", kSnapFirefox, true, kLink,
                   {S::HttpHandler, P::SnapDirectory, "firefox"}, true},
        ChoiceCase{"SnapHandlerNamedByItsCommand", "", kSnapChromiumWithoutKey, true, kLink,
                   {S::HttpHandler, P::SnapDirectory, "chromium"}, true},
        ChoiceCase{"SnapHandlerWithoutName", "", kSnapNameUnknown, true, kLink,
                   {S::HttpHandler, P::None, "", false, "(browser_browser.desktop) is a snap whose name is not known"},
                   true},
        ChoiceCase{"FlatpakHandlerThatForwardsFiles", "", kFlatpakFirefox, true, kLink,
                   {S::HttpHandler, P::RuntimeDirectory, "", true}, true},
        ChoiceCase{"FlatpakHandlerThatForwardsNone", "", kFlatpakWithoutForwarding, true, kLink,
                   {S::HttpHandler, P::None, "", false, "(org.b.Browser.desktop) is a Flatpak that is given no files"},
                   true},
        ChoiceCase{"FlatpakHandlerPage", "", kFlatpakWithoutForwarding, true, kPage, {S::HttpHandler}, true},
        // Then the desktop's opener, which gets the link itself, saying why.
        ChoiceCase{"OpenerPage", "", std::nullopt, true, kPage, {S::Opener}, true},
        ChoiceCase{"OpenerLink", "", std::nullopt, true, kLink,
                   {S::Opener, P::None, "", false, "the lookup failed"}, true},
        // A front end without an opener starts nothing.
        ChoiceCase{"NobodyPage", "", std::nullopt, false, kPage, {S::Nobody}, true},
        ChoiceCase{"NobodyLink", "", std::nullopt, false, kLink, {S::Nobody, P::None, "", false, "the lookup failed"},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// The lookup returns neither an entry nor a reason, so the whole reason must come from
// chooseBrowser's own text.
TEST(ChooseBrowserWithoutReason, SaysThatNoBrowserWasFound) {
  const BrowserChoice choice =
      chooseBrowser("", [] { return HttpHandlerEntry{}; }, true, Opening::SignInLink);
  EXPECT_EQ(choice.whyNoPage, "no default web browser was found");
}

// --- Where the page lands: entry × runtime directory -----------------------------------------

unsigned modeOf(const fs::path& path) {
  // lstat reports a symbolic link itself rather than its target, so a link never passes as a 0700
  // directory; a path that cannot be examined gives 0.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  // The 07777 mask keeps the permission, set-id and sticky bits and drops the file type.
  return status.st_mode & 07777;
}

// create_directory's mode is cut by the umask, so the mode is set afterwards to be exactly `perms`
// whatever the umask is.
void makeDirectory(const fs::path& path, fs::perms perms) {
  fs::create_directory(path);
  fs::permissions(path, perms);
}

struct PlacementCase {
  const char* name;
  BrowserEntry entry;
  // Prepares the runtime directory; returns the value given as XDG_RUNTIME_DIR.
  std::function<std::optional<std::string>(const fs::path& runtime)> prepare;
  std::string directory;  // where the page lands, relative to the runtime directory; empty: nowhere
  std::string problem;    // otherwise a part of why not
  // Cases that chown to another uid need root; the test skips them otherwise.
  bool needsRoot = false;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class PagePlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PagePlacement, PutsTheSignInPageWhereTheBrowserCanReadItOrSaysWhyNot) {
  const PlacementCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  TemporaryDirectory root;
  // The runtime directory is made owner-only, like a real per-user runtime directory, inside a
  // fresh temporary root.
  const fs::path runtime = root / "run";
  makeDirectory(runtime, fs::perms::owner_all);
  // Where a followed link would lead: it must stay empty.
  makeDirectory(root / "elsewhere", fs::perms::owner_all);

  // prepare sets the scene for its case; its result, possibly nullopt, is what
  // openPageDirectoryFor gets as the runtime directory.
  const std::optional<std::string> runtimeValue = c.prepare(runtime);
  // No $BROWSER and the entry as the http handler, so the choice goes the same way as in the
  // ChooseBrowser handler cases.
  const BrowserChoice choice =
      chooseBrowser("", [&] { return HttpHandlerEntry{c.entry, {}}; }, true, Opening::SignInLink);
  RedirectPages pages;
  // The page is written into whatever directory openPageDirectoryFor opened for the choice;
  // WrittenPage then holds either a path or the problem that stopped it.
  const WrittenPage page =
      pages.write(openPageDirectoryFor(choice, runtimeValue), "http://localhost:8000/login?token=t");

  if (c.directory.empty()) {
    // The message dereferences the path only when the expectation fails, that is only when a path
    // exists.
    EXPECT_FALSE(page.path) << page.path->string();
    EXPECT_NE(page.problem.find(c.problem), std::string::npos) << page.problem;
  } else {
    ASSERT_TRUE(page.path) << page.problem;
    EXPECT_EQ(page.path->parent_path(), runtime / c.directory);
    // The page is readable by its owner only, and every directory from the page up to the runtime
    // directory must be 0700; for a snap that is both snap.firefox/lumivane and snap.firefox.
    EXPECT_EQ(modeOf(*page.path), 0600u);
    for (fs::path directory = page.path->parent_path(); directory != runtime; directory = directory.parent_path()) {
      EXPECT_EQ(modeOf(directory), 0700u) << directory;
    }
  }
  // The link cases point at "elsewhere", so an empty directory proves nothing was written through
  // a followed link.
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

// Leaves the runtime directory untouched and gives its path as XDG_RUNTIME_DIR.
std::optional<std::string> asItIs(const fs::path& runtime) { return runtime.string(); }

// A snap directory as snapd makes it, with something of the snap's in it.
std::optional<std::string> snapDirectoryMade(const fs::path& runtime) {
  makeDirectory(runtime / "snap.firefox", fs::perms::owner_all);
  // A file of the snap's own shows that an existing, populated snap directory is used as it
  // stands, with the page directory made beside that file.
  std::ofstream(runtime / "snap.firefox" / "wayland-cursor-shared") << "";
  return runtime.string();
}

// Rows give the entry, how the runtime directory is prepared, the page's directory relative to it
// or empty, and a part of the problem expected instead; SnapBeforeItsDirectoryExists expects
// snap.firefox to be made, and a name value such as "../../elsewhere" fails as a snap name and is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PagePlacement,
    ::testing::Values(
        PlacementCase{"PlainBrowser", kDebianChromium, asItIs, "lumivane", ""},
        PlacementCase{"FlatpakThatForwardsFiles", kFlatpakFirefox, asItIs, "lumivane", ""},
        PlacementCase{"SnapBeforeItsDirectoryExists", kSnapFirefox, asItIs, "snap.firefox/lumivane", ""},
        PlacementCase{"SnapWithItsDirectory", kSnapFirefox, snapDirectoryMade, "snap.firefox/lumivane", ""},
        PlacementCase{"SnapNamedByItsCommand", kSnapChromiumWithoutKey, asItIs, "snap.chromium/lumivane", ""},
        PlacementCase{"SnapInstance",
                      {"firefox_beta_firefox.desktop", "", "/snap/bin/firefox_beta %u", false, "firefox_beta"},
                      asItIs, "snap.firefox_beta/lumivane", ""},
        PlacementCase{"SnapDirectoryIsALink", kSnapFirefox,
                      [](const fs::path& runtime) {
                        // snap.firefox becomes a link to "elsewhere", which the placement must
                        // refuse rather than follow.
                        fs::create_directory_symlink(runtime.parent_path() / "elsewhere", runtime / "snap.firefox");
                        return std::optional<std::string>(runtime.string());
                      },
                      "", "snap.firefox is a symbolic link"},
        PlacementCase{"SnapDirectoryOpenToOthers", kSnapFirefox,
                      [](const fs::path& runtime) {
                        // Owner rwx plus read and search for group and others is mode 0755, the
                        // number the expected problem quotes.
                        makeDirectory(runtime / "snap.firefox", fs::perms::owner_all | fs::perms::group_read |
                                                                    fs::perms::group_exec | fs::perms::others_read |
                                                                    fs::perms::others_exec);
                        return std::optional<std::string>(runtime.string());
                      },
                      "", "snap.firefox is open to other users (mode 0755)"},
        PlacementCase{"SnapDirectoryOfAnotherUser", kSnapFirefox,
                      [](const fs::path& runtime) {
                        makeDirectory(runtime / "snap.firefox", fs::perms::owner_all);
                        // ASSERT_* cannot be used in a lambda that returns a value, so a failed
                        // chown is only recorded and the case goes on.
                        EXPECT_EQ(::chown((runtime / "snap.firefox").c_str(), 65534, 65534), 0);
                        return std::optional<std::string>(runtime.string());
                      },
                      "", "snap.firefox belongs to another user", true},
        PlacementCase{"PageDirectoryInTheSnapsIsALink", kSnapFirefox,
                      [](const fs::path& runtime) {
                        snapDirectoryMade(runtime);
                        // The snap directory itself is sound here; only the page directory inside
                        // it is a link, which must be refused as well.
                        fs::create_directory_symlink(runtime.parent_path() / "elsewhere",
                                                     runtime / "snap.firefox" / "lumivane");
                        return std::optional<std::string>(runtime.string());
                      },
                      "", "lumivane is a symbolic link"},
        PlacementCase{"SnapWithoutRuntimeDirectory", kSnapFirefox,
                      [](const fs::path&) { return std::optional<std::string>(); }, "",
                      "XDG_RUNTIME_DIR is not set"},
        PlacementCase{"SnapWithAnUnusableName",
                      {"web.desktop", "", "/snap/bin/web %u", false, "../../elsewhere"}, asItIs, "",
                      "is a snap whose name is not known"},
        PlacementCase{"SnapWithoutName", kSnapNameUnknown, asItIs, "", "is a snap whose name is not known"},
        PlacementCase{"FlatpakThatForwardsNoFiles", kFlatpakWithoutForwarding, asItIs, "",
                      "is a Flatpak that is given no files"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane::posix::testing
