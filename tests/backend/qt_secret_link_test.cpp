// The sign-in link: the browser is given a private page's file:// URL and never the link,
// the page goes when its time is up or when everything is removed, and where no page can be
// given the link is handed over directly with one line saying why. Then the desktop platform
// in a process of its own (the test program), choosing the http handler through GIO from a
// desktop entry and mimeapps.list of the test's own, recording what each program was given.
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

// A browser and a direct opener that record what they were given.
struct Recorded {
  std::vector<std::string> launched;
  std::vector<std::string> direct;
  std::vector<std::string> told;
  bool launchSucceeds = true;

  WebBrowser browser() {
    return {[this](const std::string& url) {
              launched.push_back(url);
              return launchSucceeds;
            },
            {}};
  }
  std::function<bool(const std::string&)> opener() {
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

TEST_F(SecretLinkPages, TheBrowserGetsAPrivatePageThatLeadsToTheLink) {
  SecretLinks links(kPageLifetime, recorded.teller());
  EXPECT_TRUE(links.open(kLink, recorded.browser(), runtime.path().string(), recorded.opener()));

  ASSERT_EQ(links.pages().size(), 1u);
  const fs::path page = links.pages().front();
  EXPECT_EQ(page.parent_path(), pages);
  EXPECT_EQ(recorded.launched, std::vector<std::string>{posix::fileURL(page)});
  EXPECT_EQ(recorded.launched.front().find("token"), std::string::npos);
  EXPECT_EQ(readFile(page), posix::redirectPageText(kLink));
  EXPECT_TRUE(recorded.direct.empty());
  EXPECT_TRUE(recorded.told.empty());
  EXPECT_EQ(links.armedTimers(), 1u);
}

TEST_F(SecretLinkPages, APageGoesOnceItsTimeIsUpAndNoTimerStaysArmed) {
  SecretLinks links(1ms, recorded.teller());
  ASSERT_TRUE(links.open(kLink, recorded.browser(), runtime.path().string(), recorded.opener()));
  ASSERT_TRUE(links.open(kLink, recorded.browser(), runtime.path().string(), recorded.opener()));
  ASSERT_EQ(filesIn(pages).size(), 2u);
  EXPECT_TRUE(spinUntil([&] { return links.pages().empty(); }));
  EXPECT_TRUE(filesIn(pages).empty());
  EXPECT_EQ(links.armedTimers(), 0u);
}

TEST_F(SecretLinkPages, RemovingEverythingTakesThePagesAndTheirTimers) {
  SecretLinks links(kPageLifetime, recorded.teller());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(links.open(kLink, recorded.browser(), runtime.path().string(), recorded.opener()));
  }
  ASSERT_EQ(filesIn(pages).size(), 3u);
  links.removeAll();
  EXPECT_TRUE(filesIn(pages).empty());
  EXPECT_EQ(links.armedTimers(), 0u);
}

TEST_F(SecretLinkPages, PagesStillThereGoWithTheirOwner) {
  {
    SecretLinks links(kPageLifetime, recorded.teller());
    ASSERT_TRUE(links.open(kLink, recorded.browser(), runtime.path().string(), recorded.opener()));
    ASSERT_EQ(filesIn(pages).size(), 1u);
  }
  EXPECT_TRUE(filesIn(pages).empty());
}

// Why the link goes directly: what the case does to the browser or the runtime directory, and a
// part of the line that says so.
struct DirectCase {
  const char* name;
  std::function<WebBrowser(Recorded&)> browser;
  std::function<std::optional<std::string>(const fs::path& runtime)> runtimeDirectory;
  const char* why;
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

std::optional<std::string> usable(const fs::path& runtime) { return runtime.string(); }

class SecretLinkDirect : public SecretLinkPages, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(SecretLinkDirect, HandsTheLinkOverAndSaysWhyOnce) {
  SecretLinks links(kPageLifetime, recorded.teller());
  const DirectCase& c = GetParam();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(links.open(kLink, c.browser(recorded), c.runtimeDirectory(runtime.path()), recorded.opener()));
  }
  EXPECT_EQ(recorded.direct, std::vector<std::string>(2, kLink));
  for (const std::string& launched : recorded.launched) EXPECT_EQ(launched.find("token"), std::string::npos);
  ASSERT_EQ(recorded.told.size(), 1u);
  EXPECT_EQ(recorded.told.front().rfind("lumivane: the sign-in link was handed to the browser directly", 0), 0u)
      << recorded.told.front();
  EXPECT_NE(recorded.told.front().find(c.why), std::string::npos) << recorded.told.front();
  EXPECT_TRUE(links.pages().empty());
  EXPECT_TRUE(filesIn(pages).empty());
  EXPECT_EQ(links.armedTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SecretLinkDirect,
    ::testing::Values(
        DirectCase{"NoRuntimeDirectory", [](Recorded& r) { return r.browser(); },
                   [](const fs::path&) { return std::optional<std::string>(); }, "XDG_RUNTIME_DIR is not set"},
        DirectCase{"RelativeRuntimeDirectory", [](Recorded& r) { return r.browser(); },
                   [](const fs::path&) { return std::optional<std::string>("run/user"); }, "not an absolute path"},
        DirectCase{"PageDirectoryOpenToOthers", [](Recorded& r) { return r.browser(); },
                   [](const fs::path& runtime) {
                     fs::create_directory(runtime / "lumivane");
                     fs::permissions(runtime / "lumivane", fs::perms::all);
                     return std::optional<std::string>(runtime.string());
                   },
                   "open to other users"},
        DirectCase{"NoBrowserFound", [](Recorded&) { return WebBrowser{{}, "no default web browser was found"}; },
                   usable, "no default web browser was found"},
        DirectCase{"ConfinedBrowser",
                   [](Recorded&) { return WebBrowser{{}, "the default web browser (b.desktop) is a snap"}; },
                   usable, "is a snap"},
        DirectCase{"BrowserDoesNotStart",
                   [](Recorded& r) {
                     r.launchSucceeds = false;
                     return r.browser();
                   },
                   usable, "could not be started"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecretLinkBrowserVariable, ABrowserRunByASnapOrFlatpakGetsNoPage) {
  EXPECT_NE(browserFromVariable("/snap/bin/firefox %s").unusable.find("is a snap"), std::string::npos);
  EXPECT_NE(browserFromVariable("w3m:flatpak run org.b.Browser").unusable.find("is a Flatpak"), std::string::npos);
  const WebBrowser plain = browserFromVariable("w3m:/usr/bin/chromium");
  EXPECT_TRUE(plain.unusable.empty()) << plain.unusable;
  EXPECT_TRUE(static_cast<bool>(plain.launch));
}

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

struct ChoiceCase {
  const char* name;
  std::function<void(Session&)> prepare;
  std::function<void(Session&, Environment&)> adjust;
  bool getsPage;  // the browser gets the page; otherwise xdg-open gets the link
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class SecretLinkOnTheDesktop : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(tests::LeftoverProcessCheck::awaitProcessesOfThisTest(kPatience))
        << "a browser or opener is still running";
  }
};

void noChange(Session&, Environment&) {}

TEST_P(SecretLinkOnTheDesktop, GivesThePageToTheHttpHandlerOrTheLinkToTheOpener) {
  Session session;
  GetParam().prepare(session);
  Environment environment = session.environment();
  GetParam().adjust(session, environment);
  Child app(LUMIVANE_QT_TEST_APP, {}, environment);
  ASSERT_TRUE(app.output().next().value_or("").rfind("launched", 0) == 0);

  // What is no web address goes nowhere, as with any other page.
  for (const std::string refused : {"file:///etc/passwd", "javascript:alert(1)"}) {
    app.tell("open-secret " + refused);
    EXPECT_EQ(app.output().next(), "open-secret refused") << refused;
  }
  app.tell("open-secret " + kLink);
  EXPECT_EQ(app.output().next(), "open-secret handed on");
  const std::optional<std::string> recorded = session.nextRecorded();
  ASSERT_TRUE(recorded);
  const fs::path pages = session.run / "lumivane";
  if (GetParam().getsPage) {
    std::smatch match;
    // GIO gives a desktop entry's %u a local file as its path; $BROWSER gets the file:// URL.
    ASSERT_TRUE(std::regex_match(*recorded, match,
                                 std::regex("test-browser (?:file://)?(/.*/[0-9a-f]{32}\\.html)")))
        << *recorded;
    const fs::path page = match[1].str();
    EXPECT_EQ(page.parent_path(), pages);
    EXPECT_EQ(readFile(page), posix::redirectPageText(kLink));
  } else {
    EXPECT_EQ(*recorded, "xdg-open " + kLink);
    EXPECT_TRUE(filesIn(pages).empty());
  }

  // Quitting takes the page with it.
  app.tell("terminate");
  const auto status = app.waitForExit();
  ASSERT_TRUE(status && WIFEXITED(*status)) << status.value_or(-1);
  EXPECT_TRUE(filesIn(pages).empty());
  // Nobody else was started: no second line.
  EXPECT_EQ(session.nextRecorded(500ms), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SecretLinkOnTheDesktop,
    ::testing::Values(
        ChoiceCase{"HttpHandlerEntry",
                   [](Session& s) { s.browserEntry(s.data, "test-browser.desktop", (s.bin / "test-browser").string() + " %u"); },
                   noChange, true},
        ChoiceCase{"BrowserVariable", [](Session&) {},
                   [](Session& s, Environment& e) { e["BROWSER"] = (s.bin / "test-browser").string(); },
                   true},
        ChoiceCase{"BrowserVariableAfterOneThatDoesNotStart", [](Session&) {},
                   [](Session& s, Environment& e) {
                     e["BROWSER"] = (s.root / "missing-browser").string() + ":" + (s.bin / "test-browser").string();
                   },
                   true},
        ChoiceCase{"FlatpakKey",
                   [](Session& s) {
                     s.browserEntry(s.data, "org.test.Browser.desktop", (s.bin / "test-browser").string() + " %u",
                                    "X-Flatpak=org.test.Browser\n");
                   },
                   noChange, false},
        ChoiceCase{"FlatpakRun",
                   [](Session& s) {
                     s.browserEntry(s.data, "org.test.Browser.desktop",
                                    (s.bin / "flatpak").string() + " run org.test.Browser @@u %u @@");
                   },
                   noChange, false},
        ChoiceCase{"SnapExportsDirectory",
                   [](Session& s) {
                     const fs::path exports = s.root / "var/lib/snapd/desktop";
                     s.browserEntry(exports, "browser_browser.desktop", (s.bin / "test-browser").string() + " %u");
                   },
                   [](Session& s, Environment& e) { e["XDG_DATA_DIRS"] = (s.root / "var/lib/snapd/desktop").string(); },
                   false},
        ChoiceCase{"NoHttpHandler", [](Session&) {}, noChange, false},
        ChoiceCase{"NoRuntimeDirectory",
                   [](Session& s) { s.browserEntry(s.data, "test-browser.desktop", (s.bin / "test-browser").string() + " %u"); },
                   [](Session&, Environment& e) { e.erase("XDG_RUNTIME_DIR"); }, false}),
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
