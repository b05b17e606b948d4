// The sign-in link: the browser is given a private page's file:// URL and never the link,
// the page stays two minutes and goes when its time is up or when everything is removed, and
// where no page can be given the link is handed over directly with one line saying why. Then
// the desktop platform in a process of its own (the test program), choosing the browser among
// $BROWSER, the http handler that GIO finds from a desktop entry and mimeapps.list of the
// test's own, and the opener, recording what each program was given for a page and for a link.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/redirect_page.h"
#include "platform/qt/secret_links.h"
#include "qt_support.h"
#include "support/leftover_processes.h"

namespace lumivane::qt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLink = "http://localhost:8000/login?token=s3cr3t-t0ken&next=/";
// The link as it stands in the page's attributes.
const std::string kEscapedLink = "http://localhost:8000/login?token=s3cr3t-t0ken&amp;next=/";

// A sign-in link's page for a browser that runs as the user, or as the snap `snap`.
const posix::BrowserChoice kRuntimeDirectory{posix::BrowserSource::Variable, posix::PagePlace::RuntimeDirectory};
posix::BrowserChoice snapDirectory(const std::string& snap) {
  return {posix::BrowserSource::HttpHandler, posix::PagePlace::SnapDirectory, snap};
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> filesIn(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) files.push_back(entry.path());
  return files;
}

// A browser started on a page and on a link, recording what it was given.
struct Recorded {
  std::vector<std::string> launched;
  std::vector<std::string> direct;
  std::vector<std::string> told;
  bool launchSucceeds = true;

  StartBrowser browser() {
    return [this](const std::string& url) {
      launched.push_back(url);
      return launchSucceeds;
    };
  }
  StartBrowser opener() {
    return [this](const std::string& url) {
      direct.push_back(url);
      return true;
    };
  }
  std::function<void(const std::string&)> teller() {
    return [this](const std::string& line) { told.push_back(line); };
  }
};

class SecretLinkPages : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop();  // the application object, for the timers
    fs::permissions(runtime.path(), fs::perms::owner_all);
  }
  TemporaryDirectory runtime;
  fs::path pages = runtime / "lumivane";
  Recorded recorded;
};

TEST_F(SecretLinkPages, TheBrowserGetsAPrivatePageThatLeadsToTheLinkForTwoMinutes) {
  SecretLinks links(recorded.teller());
  EXPECT_TRUE(links.open(kLink, kRuntimeDirectory, runtime.path().string(), recorded.browser(), recorded.opener()));

  ASSERT_EQ(links.pages().size(), 1u);
  const fs::path page = links.pages().front();
  EXPECT_EQ(page.parent_path(), pages);
  EXPECT_EQ(recorded.launched, std::vector<std::string>{posix::fileURL(page)});
  EXPECT_EQ(recorded.launched.front().find("token"), std::string::npos);
  EXPECT_NE(readFile(page).find("<a href=\"" + kEscapedLink + "\">"), std::string::npos) << readFile(page);
  EXPECT_TRUE(recorded.direct.empty());
  EXPECT_TRUE(recorded.told.empty());
  // Long enough for a browser that starts slowly to read it.
  EXPECT_EQ(links.armedTimers(), std::vector<std::chrono::milliseconds>{std::chrono::minutes(2)});
}

TEST_F(SecretLinkPages, ASnapsPageGoesIntoTheSnapsOwnRuntimeDirectory) {
  SecretLinks links(recorded.teller());
  EXPECT_TRUE(links.open(kLink, snapDirectory("web"), runtime.path().string(), recorded.browser(), recorded.opener()));
  ASSERT_EQ(links.pages().size(), 1u);
  const fs::path page = links.pages().front();
  EXPECT_EQ(page.parent_path(), runtime / "snap.web" / "lumivane");
  EXPECT_EQ(recorded.launched, std::vector<std::string>{posix::fileURL(page)});
  links.removeAll();
  EXPECT_TRUE(filesIn(runtime / "snap.web" / "lumivane").empty());
}

TEST_F(SecretLinkPages, APageGoesOnceItsTimeIsUpAndNoTimerStaysArmed) {
  SecretLinks links(recorded.teller(), 1ms);
  ASSERT_TRUE(links.open(kLink, kRuntimeDirectory, runtime.path().string(), recorded.browser(), recorded.opener()));
  ASSERT_TRUE(links.open(kLink, kRuntimeDirectory, runtime.path().string(), recorded.browser(), recorded.opener()));
  ASSERT_EQ(filesIn(pages).size(), 2u);
  EXPECT_TRUE(spinUntil([&] { return links.pages().empty(); }));
  EXPECT_TRUE(filesIn(pages).empty());
  EXPECT_TRUE(links.armedTimers().empty());
}

TEST_F(SecretLinkPages, RemovingEverythingTakesThePagesAndTheirTimers) {
  SecretLinks links(recorded.teller());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(links.open(kLink, kRuntimeDirectory, runtime.path().string(), recorded.browser(), recorded.opener()));
  }
  ASSERT_EQ(filesIn(pages).size(), 3u);
  links.removeAll();
  EXPECT_TRUE(filesIn(pages).empty());
  EXPECT_TRUE(links.armedTimers().empty());
}

TEST_F(SecretLinkPages, PagesStillThereGoWithTheirOwner) {
  {
    SecretLinks links(recorded.teller());
    ASSERT_TRUE(links.open(kLink, kRuntimeDirectory, runtime.path().string(), recorded.browser(), recorded.opener()));
    ASSERT_EQ(filesIn(pages).size(), 1u);
  }
  EXPECT_TRUE(filesIn(pages).empty());
}

// Why the link goes directly: the browser chosen, what the case does to the browser or the
// runtime directory, and a part of the line that says so.
struct DirectCase {
  const char* name;
  posix::BrowserChoice choice;
  std::function<std::optional<std::string>(const fs::path& runtime, Recorded&)> runtimeDirectory;
  const char* why;
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

std::optional<std::string> usable(const fs::path& runtime, Recorded&) { return runtime.string(); }

class SecretLinkDirect : public SecretLinkPages, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(SecretLinkDirect, HandsTheLinkOverAndSaysWhyOnce) {
  SecretLinks links(recorded.teller());
  const DirectCase& c = GetParam();
  const std::optional<std::string> runtimeValue = c.runtimeDirectory(runtime.path(), recorded);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(links.open(kLink, c.choice, runtimeValue, recorded.browser(), recorded.opener()));
  }
  EXPECT_EQ(recorded.direct, std::vector<std::string>(2, kLink));
  for (const std::string& launched : recorded.launched) EXPECT_EQ(launched.find("token"), std::string::npos);
  ASSERT_EQ(recorded.told.size(), 1u);
  EXPECT_EQ(recorded.told.front().rfind("lumivane: the sign-in link was handed to the browser directly", 0), 0u)
      << recorded.told.front();
  EXPECT_NE(recorded.told.front().find(c.why), std::string::npos) << recorded.told.front();
  EXPECT_TRUE(links.pages().empty());
  EXPECT_TRUE(filesIn(pages).empty());
  EXPECT_TRUE(links.armedTimers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SecretLinkDirect,
    ::testing::Values(
        DirectCase{"NoRuntimeDirectory", kRuntimeDirectory,
                   [](const fs::path&, Recorded&) { return std::optional<std::string>(); }, "XDG_RUNTIME_DIR is not set"},
        DirectCase{"RelativeRuntimeDirectory", kRuntimeDirectory,
                   [](const fs::path&, Recorded&) { return std::optional<std::string>("run/user"); },
                   "not an absolute path"},
        DirectCase{"PageDirectoryOpenToOthers", kRuntimeDirectory,
                   [](const fs::path& runtime, Recorded&) {
                     fs::create_directory(runtime / "lumivane");
                     fs::permissions(runtime / "lumivane", fs::perms::all);
                     return std::optional<std::string>(runtime.string());
                   },
                   "open to other users"},
        DirectCase{"SnapDirectoryIsALink", snapDirectory("web"),
                   [](const fs::path& runtime, Recorded&) {
                     fs::create_directory_symlink(runtime, runtime / "snap.web");
                     return std::optional<std::string>(runtime.string());
                   },
                   "snap.web is a symbolic link"},
        DirectCase{"NoBrowserFound",
                   {posix::BrowserSource::Opener, posix::PagePlace::None, "", false, "no default web browser was found"},
                   usable, "no default web browser was found"},
        DirectCase{"BrowserThatCanReadNoPage",
                   {posix::BrowserSource::HttpHandler, posix::PagePlace::None, "", false,
                    "the default web browser (b.desktop) is a Flatpak that is given no files"},
                   usable, "is a Flatpak that is given no files"},
        DirectCase{"BrowserDoesNotStart", kRuntimeDirectory,
                   [](const fs::path& runtime, Recorded& r) {
                     r.launchSucceeds = false;
                     return std::optional<std::string>(runtime.string());
                   },
                   "could not be started"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The desktop platform, in the test program ----------------------------------------------

// What stands for the user's desktop: programs that record their arguments to one FIFO
// ("<program> <arguments>", a line each), desktop entries and mimeapps.list of its own, a
// runtime directory, and the test program started on it.
class Session {
 public:
  Session() {
    for (const fs::path& directory : {bin, data / "applications", system, config, configSystem, home, run}) {
      fs::create_directories(directory);
    }
    fs::permissions(run, fs::perms::owner_all);
    const fs::path fifo = root / "recorded";
    ::mkfifo(fifo.c_str(), 0600);
    // Read and write ends in one: the FIFO never reads as closed between two programs.
    recordDescriptor_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    records_.emplace(recordDescriptor_);
    for (const char* program : {"xdg-open", "test-browser", "flatpak"}) {
      writeFile(bin / program, std::string("#!/bin/sh\nprintf '%s %s\\n' ") + program + " \"$*\" > '" +
                                   fifo.string() + "'\n");
      fs::permissions(bin / program, fs::perms::owner_all);
    }
  }
  ~Session() {
    if (recordDescriptor_ >= 0) ::close(recordDescriptor_);
  }

  // A desktop entry for the http handler, in `directory`/applications, named `id`, made the
  // default by mimeapps.list.
  void browserEntry(const fs::path& directory, const std::string& id, const std::string& exec,
                    const std::string& extraLines = "") {
    fs::create_directories(directory / "applications");
    writeFile(directory / "applications" / id,
              "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + exec +
                  "\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n" + extraLines);
    writeFile(config / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=" + id + "\nx-scheme-handler/https=" + id + "\n");
  }

  Environment environment() const {
    return {{"PATH", bin.string() + ":/usr/bin:/bin"},
            {"HOME", home.string()},
            {"XDG_DATA_HOME", data.string()},
            {"XDG_DATA_DIRS", system.string()},
            {"XDG_CONFIG_HOME", config.string()},
            {"XDG_CONFIG_DIRS", configSystem.string()},
            {"XDG_RUNTIME_DIR", run.string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
  }

  // The next line recorded; empty when none comes within `patience`.
  std::optional<std::string> nextRecorded(std::chrono::milliseconds patience = kPatience) {
    return records_->next(patience);
  }

  TemporaryDirectory root;
  fs::path bin = root / "bin";
  fs::path data = root / "data";
  fs::path system = root / "system";
  fs::path config = root / "config";
  fs::path configSystem = root / "config-system";
  fs::path home = root / "home";
  fs::path run = root / "run";

 private:
  int recordDescriptor_ = -1;
  std::optional<LineReader> records_;
};

// Which browser gets a plain page and the sign-in link, as the line that the program recorded:
// PAGE stands for the page, as its path or its file:// URL, FILE_URL for its file:// URL only,
// and LINK for the link; for a plain page, each stands for the page's address.
struct ChoiceCase {
  const char* name;
  std::function<void(Session&)> prepare;
  std::function<void(Session&, Environment&)> adjust;
  std::string recorded;
  std::string pageDirectory;  // where the page lands, under the runtime directory; empty: none
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string regexQuoted(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class SecretLinkOnTheDesktop : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(tests::LeftoverProcessCheck::awaitProcessesOfThisTest(kPatience))
        << "a browser or opener is still running";
  }
};

void noChange(Session&, Environment&) {}

TEST_P(SecretLinkOnTheDesktop, GivesThePageAndTheLinkToTheSameBrowser) {
  const ChoiceCase& c = GetParam();
  Session session;
  c.prepare(session);
  Environment environment = session.environment();
  c.adjust(session, environment);
  Child app(LUMIVANE_QT_TEST_APP, {}, environment);
  ASSERT_TRUE(app.output().next().value_or("").rfind("launched", 0) == 0);

  // What is no web address goes nowhere.
  for (const std::string refused : {"file:///etc/passwd", "javascript:alert(1)"}) {
    app.tell("open-secret " + refused);
    EXPECT_EQ(app.output().next(), "open-secret refused") << refused;
    app.tell("open " + refused);
    EXPECT_EQ(app.output().next(), "open refused") << refused;
  }
  // A plain page, to the browser that gets the link below.
  const std::string plain = "http://localhost:8000/?pair=1";
  app.tell("open " + plain);
  EXPECT_EQ(app.output().next(), "open handed on");
  EXPECT_EQ(session.nextRecorded(),
            replaced(replaced(replaced(c.recorded, "FILE_URL", plain), "PAGE", plain), "LINK", plain));

  app.tell("open-secret " + kLink);
  EXPECT_EQ(app.output().next(), "open-secret handed on");
  const std::optional<std::string> recorded = session.nextRecorded();
  ASSERT_TRUE(recorded);
  const fs::path pages = session.run / (c.pageDirectory.empty() ? "lumivane" : c.pageDirectory);
  if (!c.pageDirectory.empty()) {
    std::string pattern = regexQuoted(c.recorded);
    pattern = replaced(pattern, "FILE_URL", "file://(/[^ ]*/[0-9a-f]{32}\\.html)");
    pattern = replaced(pattern, "PAGE", "(?:file://)?(/[^ ]*/[0-9a-f]{32}\\.html)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*recorded, match, std::regex(pattern))) << *recorded;
    const fs::path page = match[1].str();
    EXPECT_EQ(page.parent_path(), pages);
    EXPECT_NE(readFile(page).find("<a href=\"" + kEscapedLink + "\">"), std::string::npos) << readFile(page);
  } else {
    EXPECT_EQ(*recorded, replaced(c.recorded, "LINK", kLink));
    EXPECT_TRUE(filesIn(pages).empty());
  }

  // Quitting takes the page with it.
  app.tell("terminate");
  const auto status = app.waitForExit();
  ASSERT_TRUE(status && WIFEXITED(*status)) << status.value_or(-1);
  EXPECT_TRUE(filesIn(pages).empty());
  // Nobody else was started: no further line.
  EXPECT_EQ(session.nextRecorded(500ms), std::nullopt);
}

std::string testBrowser(Session& s) { return (s.bin / "test-browser").string(); }

INSTANTIATE_TEST_SUITE_P(
    Entries, SecretLinkOnTheDesktop,
    ::testing::Values(
        ChoiceCase{"HttpHandlerEntry",
                   [](Session& s) { s.browserEntry(s.data, "test-browser.desktop", testBrowser(s) + " %u"); },
                   noChange, "test-browser PAGE", "lumivane"},
        // $BROWSER comes before the http handler, for the page and the link alike.
        ChoiceCase{"BrowserVariable",
                   [](Session& s) {
                     s.browserEntry(s.data, "other.desktop", (s.bin / "flatpak").string() + " %u");
                   },
                   [](Session& s, Environment& e) { e["BROWSER"] = testBrowser(s); }, "test-browser FILE_URL",
                   "lumivane"},
        ChoiceCase{"BrowserVariableAfterOneThatDoesNotStart", [](Session&) {},
                   [](Session& s, Environment& e) {
                     e["BROWSER"] = (s.root / "missing-browser").string() + ":" + testBrowser(s);
                   },
                   "test-browser FILE_URL", "lumivane"},
        ChoiceCase{"SnapEntry",
                   [](Session& s) {
                     s.browserEntry(s.root / "var/lib/snapd/desktop", "web_web.desktop", testBrowser(s) + " %u",
                                    "X-SnapInstanceName=web\n");
                   },
                   [](Session& s, Environment& e) { e["XDG_DATA_DIRS"] = (s.root / "var/lib/snapd/desktop").string(); },
                   "test-browser PAGE", "snap.web/lumivane"},
        ChoiceCase{"SnapEntryWithoutName",
                   [](Session& s) {
                     s.browserEntry(s.root / "var/lib/snapd/desktop", "browser_browser.desktop",
                                    testBrowser(s) + " %u");
                   },
                   [](Session& s, Environment& e) { e["XDG_DATA_DIRS"] = (s.root / "var/lib/snapd/desktop").string(); },
                   "test-browser LINK", ""},
        // A Flatpak that forwards files gets the page's file:// URL through its own command line.
        ChoiceCase{"FlatpakThatForwardsFiles",
                   [](Session& s) {
                     s.browserEntry(s.data, "org.test.Browser.desktop",
                                    (s.bin / "flatpak").string() +
                                        " run --branch=stable --file-forwarding org.test.Browser @@u %u @@",
                                    "X-Flatpak=org.test.Browser\n");
                   },
                   noChange, "flatpak run --branch=stable --file-forwarding org.test.Browser @@u FILE_URL @@",
                   "lumivane"},
        ChoiceCase{"FlatpakKeyWithoutForwarding",
                   [](Session& s) {
                     s.browserEntry(s.data, "org.test.Browser.desktop", testBrowser(s) + " %u",
                                    "X-Flatpak=org.test.Browser\n");
                   },
                   noChange, "test-browser LINK", ""},
        ChoiceCase{"FlatpakRunWithoutForwarding",
                   [](Session& s) {
                     s.browserEntry(s.data, "org.test.Browser.desktop",
                                    (s.bin / "flatpak").string() + " run org.test.Browser @@u %u @@");
                   },
                   noChange, "flatpak run org.test.Browser @@u LINK @@", ""},
        ChoiceCase{"NoHttpHandler", [](Session&) {}, noChange, "xdg-open LINK", ""},
        ChoiceCase{"NoRuntimeDirectory",
                   [](Session& s) { s.browserEntry(s.data, "test-browser.desktop", testBrowser(s) + " %u"); },
                   [](Session&, Environment& e) { e.erase("XDG_RUNTIME_DIR"); }, "test-browser LINK", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecretLinkOnTheDesktopLost, ADisplayLostTakesThePageWithIt) {
  Session session;
  session.browserEntry(session.data, "test-browser.desktop", (session.bin / "test-browser").string() + " %u");
  Child app(LUMIVANE_QT_TEST_APP, {}, session.environment());
  ASSERT_TRUE(app.output().next().value_or("").rfind("launched", 0) == 0);
  app.tell("open-secret " + kLink);
  EXPECT_EQ(app.output().next(), "open-secret handed on");
  ASSERT_TRUE(session.nextRecorded());
  ASSERT_EQ(filesIn(session.run / "lumivane").size(), 1u);

  app.tell("warn The X11 connection broke (error 1). Did the X11 server die?");
  const auto status = app.waitForExit();
  ASSERT_TRUE(status && WIFEXITED(*status)) << status.value_or(-1);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_TRUE(filesIn(session.run / "lumivane").empty());
  EXPECT_TRUE(tests::LeftoverProcessCheck::awaitProcessesOfThisTest(kPatience));
}

}  // namespace
}  // namespace lumivane::qt::testing
