// The login entry's text: the Exec value quoted by the desktop-entry rules, the installed
// entry copied with only its Exec replaced, an entry of its own without one; each text as
// desktop-file-validate takes it.
#include "menubar/autostart_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temporary_directory.h"

namespace lumivane {
namespace {

// The expected strings are C++ literals. In the written text, arguments are joined by single
// spaces. An argument gets double quotes when it is empty or holds a space, a reserved character
// such as & or ;, a quote, dollar, backquote, backslash or newline. A percent sign is doubled
// whether quoted or not. Inside quotes a quote, dollar or backquote gets two backslashes before
// it, and one backslash becomes four, because the quoting escape is escaped once more as a string
// value; a newline becomes a backslash and n.
TEST(DesktopExecValue, QuotesAndEscapesByTheDesktopEntryRules) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* expected;
  } cases[] = {
      {"plain", {"/usr/bin/lumivane", "--no-browser"}, "/usr/bin/lumivane --no-browser"},
      {"space", {"/opt/my apps/lumivane"}, "\"/opt/my apps/lumivane\""},
      {"quote and dollar", {"/a\"b$c"}, "\"/a\\\\\"b\\\\$c\""},
      {"backslash", {"/a\\b"}, "\"/a\\\\\\\\b\""},
      {"backquote", {"/a`b"}, "\"/a\\\\`b\""},
      {"reserved without escape", {"/a&b;c"}, "\"/a&b;c\""},
      {"percent", {"/100%/lumivane"}, "/100%%/lumivane"},
      {"percent quoted", {"/100% sure/x"}, "\"/100%% sure/x\""},
      {"newline", {"/a\nb"}, "\"/a\\nb\""},
      {"empty argument", {"/x", ""}, "/x \"\""},
  };
  for (const auto& c : cases) {
    // Naming the case in the message tells which row failed, since every row runs under one test.
    EXPECT_EQ(desktopExecValue(c.arguments), c.expected) << c.name;
  }
}

// Splits on newline only. A final newline adds no empty line, a last line without one is still
// kept, and a carriage return stays on its line, so results compare the same whatever the text
// ends with.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Only the Exec key of the [Desktop Entry] group is rewritten, even with blanks around the equals
// sign, and its old arguments and field codes such as %U are dropped. For /b/lumivane, which needs
// no quoting, the line becomes Exec=/b/lumivane --no-browser. TryExec, X-Exec and an action
// group's Exec keep their text. Without an Exec, the new one goes last in the group, before the
// next header or at the end of the text.
TEST(AutostartEntryText, CopiesTheInstalledEntryWithOnlyItsMainExecReplaced) {
  const struct {
    const char* name;
    std::string installed;
    std::vector<std::string> expected;
  } cases[] = {
      {"exec replaced in place",
       "[Desktop Entry]\nType=Application\nName=Lumivane\nExec=lumivane\n# kept\nTerminal=false\n",
       {"[Desktop Entry]", "Type=Application", "Name=Lumivane", "Exec=/b/lumivane --no-browser",
        "# kept", "Terminal=false"}},
      {"spaces around the equals sign", "[Desktop Entry]\nExec = lumivane %U\nName=L\n",
       {"[Desktop Entry]", "Exec=/b/lumivane --no-browser", "Name=L"}},
      {"no exec: added at the end of the group",
       "[Desktop Entry]\nName=L\n[Desktop Action new]\nExec=other\n",
       {"[Desktop Entry]", "Name=L", "Exec=/b/lumivane --no-browser", "[Desktop Action new]",
        "Exec=other"}},
      {"an action's exec and a look-alike key stay",
       "[Desktop Entry]\nTryExec=lumivane\nExec=lumivane\nX-Exec=keep\n[Desktop Action a]\nExec=lumivane --a\n",
       {"[Desktop Entry]", "TryExec=lumivane", "Exec=/b/lumivane --no-browser", "X-Exec=keep",
        "[Desktop Action a]", "Exec=lumivane --a"}},
      {"no exec and no other group", "[Desktop Entry]\nName=L",
       {"[Desktop Entry]", "Name=L", "Exec=/b/lumivane --no-browser"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(linesOf(autostartEntryText(c.installed, "/b/lumivane")), ::testing::ElementsAreArray(c.expected))
        << c.name;
  }
}

// Without an installed entry, or with one whose [Desktop Entry] group cannot be found (a copy
// would keep its old Exec and open the browser at every login), an entry of Lumivane's own.
TEST(AutostartEntryText, WithoutAnInstalledEntryItCanCopyWritesOneOfItsOwn) {
  const std::optional<std::string> installed[] = {
      std::nullopt,
      "[Desktop Entry]\r\nName=L\r\nExec=lumivane\r\n",  // CRLF line ends
      "\xEF\xBB\xBF[Desktop Entry]\nExec=lumivane\n",      // a byte-order mark
      "[Desktop Entry] \nExec=lumivane\n",                   // a blank after the header
      "Exec=lumivane\n",                                      // no group at all
      "",
  };
  for (const auto& text : installed) {
    SCOPED_TRACE(text.value_or("(none)"));
    const std::vector<std::string> lines = linesOf(autostartEntryText(text, "/build/bundle/bin/lumivane"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[Desktop Entry]");
    EXPECT_THAT(lines, ::testing::Contains("Type=Application"));
    EXPECT_THAT(lines, ::testing::Contains("Name=Lumivane"));
    EXPECT_THAT(lines, ::testing::Contains("Exec=/build/bundle/bin/lumivane --no-browser"));
    // HasSubstr also matches TryExec=lumivane, so the entry of its own carries neither the old
    // Exec nor a TryExec naming the bare command.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("Exec=lumivane"))));
  }
}

// What desktop-file-validate says of `text`, and its status, as one text.
std::string validate(const std::string& text) {
  // The validator's output and its exit status both go into the string, so the expected "status 0:
  // " with nothing after it fails on any message, warnings included.
  tests::TemporaryDirectory directory("lumivane-entry");
  const std::filesystem::path entry = directory / "io.lumivane.Launcher.desktop";
  // The temporary stream is flushed and closed at the end of this statement, before the validator
  // reads the file.
  std::ofstream(entry) << text;
  const std::filesystem::path report = directory / "report";
  const std::string command = "desktop-file-validate '" + entry.string() + "' >'" + report.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(report);
  std::ostringstream said;
  said << in.rdbuf();
  return "status " + std::to_string(status) + ": " + said.str();
}

TEST(AutostartEntryText, EveryKindOfEntryIsValid) {
  std::ifstream packaged(LUMIVANE_DESKTOP_ENTRY);
  std::ostringstream installed;
  installed << packaged.rdbuf();
  // An unreadable packaged entry would give an empty text, which autostartEntryText answers with
  // an entry of its own, so the copy case would pass without testing a copy.
  ASSERT_FALSE(installed.str().empty()) << LUMIVANE_DESKTOP_ENTRY;
  const struct {
    const char* name;
    std::optional<std::string> installed;
    const char* executable;
  } cases[] = {
      {"copy of the packaged entry", installed.str(), "/usr/bin/lumivane"},
      {"own entry", std::nullopt, "/work/build/bundle/bin/lumivane"},
      {"own entry, awkward path", std::nullopt, "/home/a b/100% \"x\"/$HOME/lumivane"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate(autostartEntryText(c.installed, c.executable)), "status 0: ") << c.name;
  }
}

}  // namespace
}  // namespace lumivane
